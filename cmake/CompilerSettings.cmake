# Warnings and the opt-in sanitizer build, applied to every target of the project.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)

if(CORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every project target lands in one folder so the client, corvanectl and tests sit side by side.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
