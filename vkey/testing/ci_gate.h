// What a GoogleTest test does when this machine lacks what it needs to run
// (root to act as another user, CAP_SYS_ADMIN for a private namespace, a
// second local user): it is skipped on a developer's machine, and it fails
// in CI (CI=true), where a skipped test would pass unseen.
//
//   if (geteuid() != 0) QX_NEEDS("needs root to become another user");
//
// The argument is streamed into the test's message as written. Like
// GTEST_SKIP and FAIL, it returns from the current function, which must
// return void (a test body, SetUp). Header only: any test may use it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace vkey {
namespace testing {

// True when the environment has CI=true: every test must run there.
inline bool CiRequiresEveryTest()
{
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

}  // namespace testing
}  // namespace vkey

#define QX_NEEDS(why)                                                           \
  do {                                                                          \
    if (::vkey::testing::CiRequiresEveryTest()) {                               \
      GTEST_FAIL() << "cannot run with CI=true: " << why;                       \
    } else {                                                                    \
      GTEST_SKIP() << why;                                                      \
    }                                                                           \
  } while (0)
