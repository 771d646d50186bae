# Warnings and the opt-in sanitizer build, applied to every target of the project.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)

if(CORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzz builds instrument every target for libFuzzer's coverage; only the fuzz programs link the
# fuzzer's main(). clang 14 cannot emit its function-type check in coroutines ("Cannot represent
# a difference across sections"), so that one check of UBSan is left out.
if(CORVANE_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CORVANE_BUILD_FUZZ needs clang (./dev fuzz configures build-fuzz/ with it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize=function -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every project target lands in one folder so the client, corvanectl and tests sit side by side.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
