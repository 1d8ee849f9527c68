// StackSkip.h - how a stack test that cannot reach its stack (no stack
// recorded, no token manager or provider, a key the stack should hold)
// ends: on a developer's machine it is skipped with the reason; in CI
// (CI=true in the environment) it fails, for there a missing stack is a
// broken run, never a reason to pass.
//
//   void SetUp() override
//   {
//       if (!Env().ready) QX_SKIP_WITHOUT_STACK("no test stack");
//   }
#pragma once

#include <gtest/gtest.h>

#include "StackSupport.h"

#define QX_SKIP_WITHOUT_STACK(reason)                                                      \
    do {                                                                                   \
        if (StackRequired()) {                                                             \
            GTEST_FAIL() << reason << " (CI=true: a stack test must reach its stack)";    \
        } else {                                                                           \
            GTEST_SKIP() << reason;                                                        \
        }                                                                                  \
    } while (0)
