// What a GoogleTest stack test does when it cannot reach its stack (no
// qx_stack fixture, no private namespace for its token server, a provider
// that did not load): it is skipped on a developer's machine, and it fails
// in CI (CI=true), where every stack test must run.
//
//   if (!vkey::testing::StackEnv::available()) QX_STACK_MISSING("needs the qx_stack fixture");
//   if (!provider.loaded()) QX_STACK_MISSING("provider not loaded: " << provider.error());
//
// The argument is streamed into the test's message as written (a chain of
// `<<` items may be passed). Like GTEST_SKIP and FAIL, it returns from the
// current function, which must return void (a test body, SetUp).
#pragma once

#include <gtest/gtest.h>

#include "vkey/testing/stack_env.h"

#define QX_STACK_MISSING(why)                                                   \
  do {                                                                          \
    if (::vkey::testing::StackEnv::requiredByCi()) {                            \
      GTEST_FAIL() << "stack unreachable with CI=true: " << why;                \
    } else {                                                                    \
      GTEST_SKIP() << why;                                                      \
    }                                                                           \
  } while (0)
