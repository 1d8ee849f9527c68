// TokenInfoRulesTest.cpp - the token-information PIN flags after each outcome.
#include <gtest/gtest.h>

#include "commands/pin/TokenInfoFlags.h"

namespace {

// NextTokenInfoFlags works out the new flags from its arguments, so a table covers it without a
// token. The unblock row shows that an administrator's success acts on both roles: the user's lock
// goes, the administrator's low-count warning goes, and the user must change the PIN.
TEST(TokenInfoRules, FlagsFollowTheOutcome)
{
    const uint32_t other = 0x00000401;  // bits outside the PIN flags stay as they were
    struct Case {
        const char* name;
        uint32_t before;
        RoleofUser role;
        // The status word and the tries left agree in the 63Cx rows: 0x63C1 goes with 1. No tries
        // left counts as locked, whether reported as 0x6983 or 0x63C0.
        unsigned long r, remain;
        TokenInfoUpdateKind kind;
        // The complete expected value, so a flag that should have been cleared also fails the row.
        uint32_t after;
    } const cases[] = {
        {"user wrong, one left", other, ROLE_USER, 0x63C1, 1, TOKENINFO_VERIFY,
         other | CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY},
        {"user wrong, three left", other, ROLE_USER, 0x63C3, 3, TOKENINFO_VERIFY, other | CKF_USER_PIN_COUNT_LOW},
        {"user right clears the warnings", other | CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED,
         ROLE_USER, 0x9000, 6, TOKENINFO_VERIFY, other},
        {"user locked", other | CKF_USER_PIN_FINAL_TRY, ROLE_USER, 0x6983, 0, TOKENINFO_VERIFY,
         other | CKF_USER_PIN_LOCKED},
        {"user change clears to-be-changed", CKF_USER_PIN_TO_BE_CHANGED, ROLE_USER, 0x9000, 6, TOKENINFO_CHANGE, 0},
        {"verify keeps to-be-changed", CKF_USER_PIN_TO_BE_CHANGED, ROLE_USER, 0x9000, 6, TOKENINFO_VERIFY,
         CKF_USER_PIN_TO_BE_CHANGED},
        {"unblock", CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY | CKF_SO_PIN_COUNT_LOW, ROLE_ADMIN, 0x9000, 6,
         TOKENINFO_UNBLOCK, CKF_USER_PIN_TO_BE_CHANGED},
        {"so locked by 63C0", 0, ROLE_ADMIN, 0x63C0, 0, TOKENINFO_VERIFY, CKF_SO_PIN_LOCKED},
        {"other answers change nothing", other, ROLE_USER, 0x6A82, 3, TOKENINFO_VERIFY, other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.after, NextTokenInfoFlags(c.before, c.role, c.r, c.remain, c.kind)) << c.name;
}

}  // namespace
