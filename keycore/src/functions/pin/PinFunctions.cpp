// PinFunctions.cpp - the exported PIN functions of the token manager: PIN
// verification, change and unblock, PIN status and tries left, whether a PIN
// is still the default, the no-dialog mode, clearing an application's PIN
// state and whether the key allows the PIN cache. Each runs in the token
// function frame; PINs are logged by their lengths only.
#ifndef KEYCORE_DECLARE_PROTOTYPES
#define KEYCORE_DECLARE_PROTOTYPES 1
#endif
#include <string.h>

#include "ApduCommand.h"
#include "ProtectedPIN.h"
#include "SecretPIN.h"
#include "SecureBuffer.h"
#include "aux_api.h"
#include "commands/files/FileCommands.h"
#include "commands/pin/PinProcedures.h"
#include "commands/pin/PinSlots.h"
#include "commands/pin/PromptSession.h"
#include "commands/pin/TokenInfoFlags.h"
#include "device/DeviceLayer.h"
#include "functions/frame/TokenFrame.h"
#include "keycore_api.h"

using namespace keycore;

namespace {

// The key keeps at most 32 characters of a PIN (its PIN records, the PIN
// cache).
constexpr unsigned long kPINMax = 32;

// Results after which the token-information flags are left alone.
bool SkipsFlagUpdate(unsigned long r)
{
    // With the device gone or failing, or the person cancelling, there is no verdict on the PIN to
    // record. r must be the raw result: 0x6201 and 0x6202 are compared before TransSCardSW has
    // translated anything.
    return r == CKR_DEVICE_REMOVED || r == CKR_DEVICE_ERROR || r == CKR_CANCEL || r == 0x6201 || r == 0x6202;
}


// Reads the role's PIN status record from the key and takes the tries from it; no PIN is
// presented. The output pointer may be null.
unsigned long get_pin_remain_times(long hDev, RoleofUser role, unsigned long* pdwRemainTimes)
{
    if (KeyCoreResult bad = CheckTokenHandle(hDev)) return bad;
    unsigned char record[PIN_STATUS_LEN] = {};
    const unsigned long sw = SCardGetPINStatus(hDev, static_cast<unsigned char>(role), record);
    if (sw == SW_SUCCESS) {
        if (pdwRemainTimes) *pdwRemainTimes = PIN_STATUS_TRIES_LEFT(record);
        return CKR_OK;
    }
    // A locked PIN is an answer, not a failure: zero tries and CKR_OK. LQXUnlockUserPIN depends on
    // this to tell a locked admin PIN from a read error.
    if (SW_IS_PIN_LOCKED(sw)) {
        if (pdwRemainTimes) *pdwRemainTimes = 0;
        return CKR_OK;
    }
    return TransSCardSW(sw);
}

// Both limits are inclusive and come from the configuration of the slot. The handle must have been
// checked before, because the slot pointer is used without a test.
bool NewPINLengthAllowed(long hDev, CProtectedPIN& pin)
{
    const QuillVelaConfig& config = SlotFromHandle(hDev)->Config;
    return pin.GetLength() >= config.dwMinPINLen && pin.GetLength() <= config.dwMaxPINLen;
}

// The user PIN an unblock sets when the caller gives none, never read from
// a file of the key: the PIN in the PIN cache, else the default user PIN of
// the settings (the PIN of a factory-new application). No dialog: the
// unblock asks the person nothing.
bool PINToSetAgain(long hDev, CProtectedPIN& pin)
{
    // A cache that answers CKR_OK with an empty PIN counts as having none, so the unblock never
    // sets an empty PIN from it.
    if (NDGetPINCache(hDev, &pin) == CKR_OK && !pin.IsEmpty()) return true;
    // Drops whatever the cache call may have left in pin before the default is loaded into it.
    pin.Clear(0);
    return LoadSecretPIN(AUX_KEY_DEFAULT_USER_PIN, pin);
}

// Runs the verification and records its outcome in the token-information flags. pRemain must not
// be null; QXVerifyPIN passes a local variable. A refused handle returns before it is written.
unsigned long LQXVerifyPIN(long hDev, RoleofUser Role, unsigned char* pbPIN, unsigned long dwPINLen,
                           unsigned long* pRemain, short bUseCache)
{
    if (KeyCoreResult bad = CheckTokenHandle(hDev)) return bad;
    // A null pointer makes the length 0 whatever the caller stated, so nothing is read through it.
    CProtectedPIN pin(pbPIN, pbPIN ? dwPINLen : 0);
    unsigned long remain = 0;
    const unsigned long r = SCardVerifyPIN_Proc(hDev, Role, &pin, &remain, bUseCache);
    *pRemain = remain;
    // Comes before the translation because both SkipsFlagUpdate and the flag update work on the
    // raw result.
    if (!SkipsFlagUpdate(r)) update_tokeninfo_flag(hDev, Role, r, remain, TOKENINFO_VERIFY);
    return TransSCardSW(r);
}

// Follows the same path as LQXVerifyPIN, with two PINs: change, report the tries left, update the
// flags from the raw result, translate. The lengths of the new PIN are not checked at this level.
unsigned long LQXChangePIN(long hDev, RoleofUser Role, unsigned char* pbOldPIN, unsigned long dwOldPINLen,
                           unsigned char* pbNewPIN, unsigned long dwNewPINLen, unsigned long* pRemain)
{
    if (KeyCoreResult bad = CheckTokenHandle(hDev)) return bad;
    CProtectedPIN oldPIN(pbOldPIN, pbOldPIN ? dwOldPINLen : 0);
    CProtectedPIN newPIN(pbNewPIN, pbNewPIN ? dwNewPINLen : 0);
    unsigned long remain = 0;
    const unsigned long r = SCardChangePIN_Proc(hDev, Role, &oldPIN, &newPIN, &remain);
    *pRemain = remain;
    if (!SkipsFlagUpdate(r)) update_tokeninfo_flag(hDev, Role, r, remain, TOKENINFO_CHANGE);
    return TransSCardSW(r);
}

// Sets the user PIN anew on the authority of the admin PIN. The tries reported through pRemain are
// therefore the admin PIN's, not the user PIN's.
unsigned long LQXUnlockUserPIN(long hDev, unsigned char* pbUnlockPIN, unsigned long dwUnlockPINLen,
                               unsigned char* pbNewUserPIN, unsigned long dwNewUserPINLen, unsigned long* pRemain)
{
    if (KeyCoreResult bad = CheckTokenHandle(hDev)) return bad;
    unsigned long remain = 0;
    // Asked first so that a locked admin PIN ends the call before any prompt or dialog opens. The
    // count also serves later as the answer when the unblock itself brings no newer one.
    if (unsigned long r = get_pin_remain_times(hDev, ROLE_ADMIN, &remain)) return r;
    if (remain == 0) {
        *pRemain = 0;
        return CKR_PIN_LOCKED;
    }
    CProtectedPIN soPIN(pbUnlockPIN, pbUnlockPIN ? dwUnlockPINLen : 0);
    CProtectedPIN newPIN(pbNewUserPIN, pbNewUserPIN ? dwNewUserPINLen : 0);
    // Decided by the pointer, not the length: a non-null pointer with length 0 is a given PIN of
    // no characters and has to pass the length check, not be replaced by the default.
    const bool haveNew = pbNewUserPIN != nullptr;
    // The fixed limit holds on top of the configured one: with dwMaxPINLen at 40, a PIN of 33
    // characters is still refused because the key keeps 32.
    if (haveNew && (!NewPINLengthAllowed(hDev, newPIN) || newPIN.GetLength() > kPINMax)) return CKR_ARGUMENTS_BAD;
    if (!haveNew && !PINToSetAgain(hDev, newPIN)) return CKR_GENERAL_ERROR;

    const _SlotInfo& slot = *SlotFromHandle(hDev);
    unsigned long r;
    {
        // The two conditions are opposites, so for a given wWaitOnUnlockPIN just one of the
        // session and the wait dialog is told to be active. The block ends both as soon as the key
        // has answered, before the cache and the flags are touched.
        CPromptSession session(slot, slot.wWaitOnUnlockPIN == 0);
        // Returns before the unblock command is sent, so no admin try is used up.
        if (!session.ok()) return KCR_PROMPT_FAILED;
        CWaitDialog wait(slot, UI_WAIT_UNBLOCK_USER_PIN, slot.wWaitOnUnlockPIN != 0);
        r = SCardUnlockPIN(hDev, ROLE_USER, ROLE_ADMIN, &soPIN, &newPIN);
    }
    // These are already CKR codes rather than status words, so they go back without translation.
    // The flags and *pRemain stay as they were, which the exported function shows as 0 tries.
    if (r == CKR_DEVICE_REMOVED || r == CKR_DEVICE_ERROR || r == CKR_CANCEL) return r;
    // Starts from the count read before the unblock. If that was 3 and the wrong-PIN status
    // carries 2, the result is 2; a locked status makes it 0, and other outcomes keep the 3.
    if (SW_IS_PIN_LOCKED(r)) remain = 0;
    else if (SW_IS_WRONG_PIN(r)) remain = SW_PIN_TRIES_LEFT(r);
    // The new PIN goes into the cache only; nothing of it is written to a
    // file of the key, which anyone may read.
    if (r == SW_SUCCESS) NDSetPINCache(hDev, haveNew ? &newPIN : nullptr);
    *pRemain = remain;
    // Recorded for the admin role, since it is the admin PIN that was presented and whose tries
    // were counted.
    update_tokeninfo_flag(hDev, ROLE_ADMIN, r, remain, TOKENINFO_UNBLOCK);
    return TransSCardSW(r);
}

}  // namespace

extern "C" {

unsigned long QXVerifyPIN(long hDev, RoleofUser Role, unsigned char* pbPIN, unsigned long dwPINLen,
                          unsigned long* pdwRemainTimes, short bUseCache)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXVerifyPIN hDev=0x%x,Role=0x%x,dwPINLen=0x%x,bUseCache=0x%x", X32(hDev),
             static_cast<unsigned>(Role), X32(dwPINLen), static_cast<unsigned>(bUseCache));
        // A local count lets the inner function write without a null test and gives the caller a
        // defined value on each path. It stays 0 when the call is refused early, so it has to be
        // read together with the return code.
        unsigned long remain = 0;
        const unsigned long r = LQXVerifyPIN(hDev, Role, pbPIN, dwPINLen, &remain, bUseCache);
        if (pdwRemainTimes) *pdwRemainTimes = remain;
        LogA(KC_TAG, 0, 0, "Exit  QXVerifyPIN hDev=0x%x,*pdwRemainTimes=0x%x,dwRet=0x%x", X32(hDev),
             pdwRemainTimes ? X32(remain) : 0u, X32(r));
        return r;
    });
}

unsigned long QXVerifyPINSetMode(long hDev, unsigned short wMode)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXVerifyPINSetMode hDev=0x%xx,wMode=0x%x", X32(hDev),
             static_cast<unsigned>(wMode));
        if (KeyCoreResult bad = CheckTokenHandle(hDev)) return bad;
        // The mode is kept in the slot and so outlasts this call. The handle check has to come
        // first, as the slot pointer is used without a test.
        SlotFromHandle(hDev)->wNoPINDialog = 1;
        return CKR_OK;
    });
}

unsigned long QXChangePIN(long hDev, RoleofUser Role, unsigned char* pbOldPIN, unsigned long dwOldPINLen,
                          unsigned char* pbNewPIN, unsigned long dwNewPINLen, unsigned long* pdwRemainTimes)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXChangePIN hDev=0x%x,Role=0x%x,dwOldPINLen=0x%x,dwNewPINLen=0x%x", X32(hDev),
             static_cast<unsigned>(Role), X32(dwOldPINLen), X32(dwNewPINLen));
        // As in QXVerifyPIN, the count starts at 0 and is copied out on failure too, so after a
        // wrong old PIN the caller learns how many tries are left.
        unsigned long remain = 0;
        const unsigned long r = LQXChangePIN(hDev, Role, pbOldPIN, dwOldPINLen, pbNewPIN, dwNewPINLen, &remain);
        if (pdwRemainTimes) *pdwRemainTimes = remain;
        LogA(KC_TAG, 0, 0, "Exit  QXChangePIN hDev=0x%x,*pdwRemainTimes=0x%x,dwRet=0x%x", X32(hDev),
             pdwRemainTimes ? X32(remain) : 0u, X32(r));
        return r;
    });
}

unsigned long QXUnlockUserPIN(long hDev, unsigned char* pbUnlockPIN, unsigned long dwUnlockPINLen,
                              unsigned char* pbNewUserPIN, unsigned long dwNewUserPINLen,
                              unsigned long* pdwRemainTimes)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXUnlockUserPIN hDev=0x%x,dwUnlockPINLen=0x%x,dwNewUserPINLen=0x%x", X32(hDev),
             X32(dwUnlockPINLen), X32(dwNewUserPINLen));
        // Receives the admin PIN's tries. A new PIN of a refused length also leaves it at 0, so 0
        // alone does not mean locked.
        unsigned long remain = 0;
        const unsigned long r =
            LQXUnlockUserPIN(hDev, pbUnlockPIN, dwUnlockPINLen, pbNewUserPIN, dwNewUserPINLen, &remain);
        if (pdwRemainTimes) *pdwRemainTimes = remain;
        LogA(KC_TAG, 0, 0, "Exit  QXUnlockUserPIN hDev=0x%x,*pdwRemainTimes=0x%x,dwRet=0x%x", X32(hDev),
             pdwRemainTimes ? X32(remain) : 0u, X32(r));
        return r;
    });
}

unsigned long QXIsDefaultPINChanged(long hDev, RoleofUser Role, short* pbChanged)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXIsDefaultPINChanged hDev=0x%x,Role=0x%x", X32(hDev),
             static_cast<unsigned>(Role));
        if (KeyCoreResult bad = CheckTokenHandle(hDev)) return bad;
        unsigned char record[PIN_STATUS_LEN] = {};
        const unsigned long sw = SCardGetPINStatus(hDev, static_cast<unsigned char>(Role), record);
        // Written on success only: after an error the caller's variable keeps its old value, so
        // the return code must be tested before the answer is used.
        if (sw == SW_SUCCESS && pbChanged) *pbChanged = PIN_STATUS_CHANGED(record) ? 1 : 0;
        const unsigned long r = TransSCardSW(sw);
        LogA(KC_TAG, 0, 0, "Exit  QXIsDefaultPINChanged hDev=0x%x,*pbChanged=0x%x,dwRet=0x%x", X32(hDev),
             pbChanged ? static_cast<unsigned>(*pbChanged) : 0u, X32(r));
        return r;
    });
}

unsigned long QXSCardGetPINStatus(long hDev, RoleofUser Role, unsigned char* pbStatus)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXSCardGetPINStatus hDev=0x%x,Role=0x%x", X32(hDev), static_cast<unsigned>(Role));
        // The buffer comes without a length: it has to hold a whole status record, PIN_STATUS_LEN
        // bytes, as the other callers here provide.
        if (!pbStatus) return CKR_ARGUMENTS_BAD;
        if (KeyCoreResult bad = CheckTokenHandle(hDev)) return bad;
        const unsigned long r = TransSCardSW(SCardGetPINStatus(hDev, static_cast<unsigned char>(Role), pbStatus));
        LogA(KC_TAG, 0, 0, "Exit  QXSCardGetPINStatus hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}

unsigned long QXGetPINRemainTimes(long hDev, RoleofUser Role, unsigned long* pdwRemainTimes)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXGetPINRemainTimes hDev=0x%x,Role=0x%x", X32(hDev), static_cast<unsigned>(Role));
        if (KeyCoreResult bad = CheckTokenHandle(hDev)) return bad;
        // A locked PIN comes back as CKR_OK with 0 tries, so callers detect the lock by the count
        // and not by the return code.
        const unsigned long r = get_pin_remain_times(hDev, Role, pdwRemainTimes);
        LogA(KC_TAG, 0, 0, "Exit  QXGetPINRemainTimes hDev=0x%x,*pdwRemainTimes=0x%x,dwRet=0x%x", X32(hDev),
             pdwRemainTimes ? X32(*pdwRemainTimes) : 0u, X32(r));
        return r;
    });
}

// Has no way to report failure: a null handle, an application ID of 0 or a removed device ends it
// silently. It takes the device lock directly instead of the frame's lock and handle check.
void QXClearPINCache(long hDev, unsigned short wADF)
{
    Guarded([&]() -> unsigned long {
        if (IsNullDeviceHandle(hDev) || wADF == 0) return 0;
        CDeviceLock lock(hDev);
        if (lock.Check(CKR_DEVICE_REMOVED) != CKR_OK) return 0;
        // The command carries two data bytes, the application's ID as one word, so Length(2) and
        // AppendWord have to stay in step.
        Command cmd(0x00, 0x2B, 0x00, 0x00);
        cmd.Length(2);
        cmd.AppendWord(wADF);
        Response resp;
        // The result is not looked at on purpose of the next step: the cache on the computer's
        // side is cleared even when the key did not accept the command.
        NDTransmit(hDev, cmd.bytes, cmd.len, resp.data, &resp.len);
        if (QXK_ClearADFPinCache) QXK_ClearADFPinCache(TokenOf(hDev), wADF, 0);
        return 0;
    });
}

short QXIsEnablePinCache(long hDev)
{
    return static_cast<short>(Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXIsEnablePinCache hDev=0x%x", X32(hDev));
        // A refused handle is "not allowed": callers read any non-zero
        // answer as permission to cache the PIN.
        if (CheckTokenHandle(hDev) != CKR_OK) return 0UL;
        const short enabled = SCardIsEnablePinCache(hDev);
        LogA(KC_TAG, 0, 0, "Exit  QXIsEnablePinCache hDev=0x%x,bRet=%s", X32(hDev), enabled ? "TRUE" : "FALSE");
        // Goes through unsigned short so that a negative value is not sign-extended: -1 travels as
        // 0xFFFF and the outer cast makes it a short again, still non-zero.
        return static_cast<unsigned long>(static_cast<unsigned short>(enabled));
    }, 0));
}

}  // extern "C"
