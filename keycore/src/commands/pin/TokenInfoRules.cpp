// TokenInfoRules.cpp - how a PIN operation's outcome changes the
// token-information flags word.
#include "commands/pin/TokenInfoFlags.h"

// Derives the next flags word from the old one without touching the key; an answer that is neither
// success, locked nor wrong PIN changes nothing. For the user, a wrong PIN with one try left turns
// 0 into 0x00030000, and a locked answer then gives 0x00050000.
uint32_t NextTokenInfoFlags(uint32_t flags, RoleofUser role, unsigned long r, unsigned long remain,
                            TokenInfoUpdateKind kind)
{
    const bool user = role == ROLE_USER;
    const uint32_t locked = user ? CKF_USER_PIN_LOCKED : CKF_SO_PIN_LOCKED;
    const uint32_t finalTry = user ? CKF_USER_PIN_FINAL_TRY : CKF_SO_PIN_FINAL_TRY;
    const uint32_t countLow = user ? CKF_USER_PIN_COUNT_LOW : CKF_SO_PIN_COUNT_LOW;
    const uint32_t toChange = user ? CKF_USER_PIN_TO_BE_CHANGED : CKF_SO_PIN_TO_BE_CHANGED;
    if (r == SW_SUCCESS) {
        flags &= ~(locked | finalTry | countLow);
        if (kind == TOKENINFO_CHANGE) flags &= ~toChange;
        // Here the other role's bits change too: the user's three retry bits are cleared and
        // 0x00080000 is set.
        if (!user && kind == TOKENINFO_UNBLOCK) {
            flags &= ~(CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW);
            flags |= CKF_USER_PIN_TO_BE_CHANGED;
        }
    } else if (SW_IS_PIN_LOCKED(r)) {
        flags |= locked;
        flags &= ~finalTry;
    } else if (SW_IS_WRONG_PIN(r)) {
        if (remain == 1) flags |= finalTry;
        flags |= countLow;
    }
    return flags;
}
