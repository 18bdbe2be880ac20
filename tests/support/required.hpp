#pragma once
// A test that cannot run here is skipped on a developer's machine, but fails
// under CI: a missing capability must never pass as green.
//
// CI counts as set when the variable holds a value other than "", "0" and
// "false" (any case); tests/support/required.py reads it the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace vantaglide::test {

inline bool under_ci(const char* value = std::getenv("CI")) {
  std::string text = value ? value : "";
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return !(text.empty() || text == "0" || text == "false");
}

}  // namespace vantaglide::test

#define VG_REQUIRE(condition, why)                                                  \
  do {                                                                              \
    if (!(condition)) {                                                             \
      if (::vantaglide::test::under_ci()) {                                         \
        FAIL() << "cannot run here, and CI requires every test to run: " << (why); \
      }                                                                             \
      GTEST_SKIP() << (why);                                                        \
    }                                                                               \
  } while (false)
