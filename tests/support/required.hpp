#pragma once
// A test that cannot run here is skipped on a developer's machine, but fails
// under CI (where CI is set): a missing capability must never pass as green.

#include <gtest/gtest.h>

#include <cstdlib>

#define VG_REQUIRE(condition, why)                                                  \
  do {                                                                              \
    if (!(condition)) {                                                             \
      if (std::getenv("CI") != nullptr) {                                           \
        FAIL() << "cannot run here, and CI requires every test to run: " << (why); \
      }                                                                             \
      GTEST_SKIP() << (why);                                                        \
    }                                                                               \
  } while (false)
