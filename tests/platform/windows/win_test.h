/*
 * Gives one test source its TEST, EXPECT and ASSERT macros, either from GoogleTest or from a small
 * registry and runner. In the second case TEST creates a static object that adds the test body to
 * a shared list before main starts, and runAll walks that list. A check that does not hold goes
 * through fail, which raises one shared counter. The runner compares that counter before and after
 * a body to judge the case. Neither the list nor the counter is locked, so checks belong on one
 * thread.
 */
#pragma once

// GoogleTest in the normal build; in the mingw-w64 build run under Wine (where no GoogleTest is
// built) a small stand-in with the same macros, so one test source serves both.

#ifndef CORVANE_WIN_MINI_TEST
#include <gtest/gtest.h>
#else

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::minitest {

struct Case {
  const char* suite;
  const char* name;
  std::function<void()> body;
};
// A function-local static is built on first use, so registrations during static initialisation
// find a ready list whatever order they run in.
inline std::vector<Case>& cases() {
  static std::vector<Case> all;
  return all;
}
inline int& failures() {
  static int n = 0;
  return n;
}
struct Register {
  Register(const char* suite, const char* name, std::function<void()> body) {
    cases().push_back({suite, name, std::move(body)});
  }
};
inline void fail(const char* file, int line, const std::string& what) {
  ++failures();
  std::fprintf(stderr, "%s:%d: Failure\n%s\n", file, line, what.c_str());
}
template <typename T>
std::string show(const T& v) {
  // Types without operator<< take the other branch at compile time, so EXPECT_EQ needs only ==
  // from them.
  if constexpr (requires(std::ostream& o) { o << v; }) {
    std::ostringstream s;
    s << v;
    return s.str();
  } else {
    return "(value)";
  }
}
// EXPECT_EQ: true when equal, else the mismatch is reported.
template <typename A, typename B>
bool expectEq(const A& a, const B& b, const char* file, int line, const char* textA,
              const char* textB) {
  if (a == b) return true;
  fail(file, line,
       std::string("Expected ") + textA + " == " + textB + "\n  " + show(a) + " vs " + show(b));
  return false;
}
// Runs every case, or those whose "Suite.Name" starts with the --filter= prefix.
inline int runAll(int argc, char** argv) {
  std::string filter;
  for (int i = 1; i < argc; ++i) {
    // With several --filter= arguments the last one wins.
    if (std::strncmp(argv[i], "--filter=", 9) == 0) filter = argv[i] + 9;
  }
  int ran = 0, failedCases = 0;
  for (const Case& c : cases()) {
    const std::string full = std::string(c.suite) + "." + c.name;
    // rfind from position 0 can match only at the start, which makes it a prefix test:
    // "WinInetProxy.R" matches WinInetProxy.ReadsBackWhatItSets.
    if (!filter.empty() && full.rfind(filter, 0) != 0) continue;
    const int before = failures();
    std::printf("[ RUN      ] %s\n", full.c_str());
    // Flushed before the body runs, so a crash still leaves the name of the case on the output.
    std::fflush(stdout);
    c.body();
    ++ran;
    const bool ok = failures() == before;
    if (!ok) ++failedCases;
    std::printf("[ %s ] %s\n", ok ? "      OK" : " FAILED ", full.c_str());
    std::fflush(stdout);
  }
  std::printf("%d cases, %d failed\n", ran, failedCases);
  // Running nothing counts as failure, so a mistyped filter cannot pass.
  return ran == 0 || failedCases != 0 ? 1 : 0;
}

}  // namespace corvane::minitest

#define CORVANE_MT_CAT2(a, b) a##b
#define CORVANE_MT_CAT(a, b) CORVANE_MT_CAT2(a, b)
// The body is declared first so that the static object can take its address; the last line leaves
// the definition open for the braces after the macro. TEST(A, B) yields A_B_body and A_B_reg.
#define TEST(suite, name)                                                            \
  static void CORVANE_MT_CAT(suite##_##name, _body)();                               \
  static ::corvane::minitest::Register CORVANE_MT_CAT(suite##_##name, _reg)(         \
      #suite, #name, &CORVANE_MT_CAT(suite##_##name, _body));                        \
  static void CORVANE_MT_CAT(suite##_##name, _body)()

// onFail is pasted as a statement. With return it leaves only the enclosing function or lambda,
// which must return void.
#define CORVANE_MT_CHECK(cond, text, onFail)                                         \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      ::corvane::minitest::fail(__FILE__, __LINE__, text);                           \
      onFail;                                                                        \
    }                                                                                \
  } while (0)

// Both sides are compared within the one call: a side that refers into a temporary
// (file.load().proxy->at(0).connection) still lives while it is read.
#define CORVANE_MT_EQ(a, b, onFail)                                             \
  do {                                                                          \
    if (!::corvane::minitest::expectEq((a), (b), __FILE__, __LINE__, #a, #b)) { \
      onFail;                                                                   \
    }                                                                           \
  } while (0)

#define EXPECT_TRUE(c) CORVANE_MT_CHECK((c), "Expected true: " #c, (void)0)
#define EXPECT_FALSE(c) CORVANE_MT_CHECK(!(c), "Expected false: " #c, (void)0)
#define ASSERT_TRUE(c) CORVANE_MT_CHECK((c), "Expected true: " #c, return)
#define ASSERT_FALSE(c) CORVANE_MT_CHECK(!(c), "Expected false: " #c, return)
#define EXPECT_EQ(a, b) CORVANE_MT_EQ(a, b, (void)0)
#define ASSERT_EQ(a, b) CORVANE_MT_EQ(a, b, return)
// Uses == negated, so the type needs no != of its own.
#define EXPECT_NE(a, b) CORVANE_MT_CHECK(!((a) == (b)), "Expected " #a " != " #b, (void)0)

#define CORVANE_MINI_TEST_MAIN \
  int main(int argc, char** argv) { return ::corvane::minitest::runAll(argc, argv); }

#endif
