// PinProcedures.cpp - the verification and change procedures with their
// dialogs and the PIN cache.
#ifndef KEYCORE_DECLARE_PROTOTYPES
#define KEYCORE_DECLARE_PROTOTYPES 1
#endif
#include "commands/pin/PinProcedures.h"

#include <optional>

#include "ProtectedPIN.h"
#include "SecretPIN.h"
#include "SecureBuffer.h"
#include "aux_api.h"
#include "commands/pin/PinSlots.h"
#include "commands/pin/PromptSession.h"
#include "commands/pin/TokenInfoFlags.h"
#include "device/DeviceTable.h"
#include "keycore_api.h"
#include "slot_info.h"

using namespace keycore;

namespace {


void SetRemain(unsigned long* pdwRemain, unsigned long value)
{
    if (pdwRemain) *pdwRemain = value;
}

// The user PIN goes into, or out of, the token server's PIN cache; the
// administrator PIN is never cached.
void CacheUserPIN(long hDev, RoleofUser role, CProtectedPIN* pin)
{
    if (role == ROLE_USER) NDSetPINCache(hDev, pin);
}

// The status record: tries left, retry limit, whether the PIN was changed
// from its initial value, and the answer of the read. Zeroed first, so a
// status that cannot be read shows no tries left.
struct PinStatus {
    unsigned long triesLeft = 0;
    unsigned long retryLimit = 0;
    bool changed = false;
    unsigned long read = SW_SUCCESS;
};
PinStatus ReadStatus(long hDev, RoleofUser role)
{
    unsigned char record[PIN_STATUS_LEN] = {0, 0};
    const unsigned long read = SCardGetPINStatus(hDev, static_cast<unsigned char>(role), record);
    return PinStatus{PIN_STATUS_TRIES_LEFT(record), PIN_STATUS_RETRY_LIMIT(record), PIN_STATUS_CHANGED(record), read};
}

// A read that failed says nothing about the PIN: a key answering 6A88 has
// no PIN record in its current directory (another client selected another
// file), which is no locked PIN. Only a status word of a locked PIN is one.
bool UnreadableStatus(const PinStatus& status)
{
    return status.read != SW_SUCCESS && !SW_IS_PIN_LOCKED(status.read);
}

// The PIN `from` into `to` (both protected; the blob is wiped).
void CopyPIN(CProtectedPIN& from, CProtectedPIN& to)
{
    qx::SecureBytes blob(ProtectedPINBlobLength(kPinMaxChars));
    const unsigned long len = from.Serialize(blob.data());
    if (len == 0 || !to.Unserialize(blob.data(), len)) to.Clear(0);
}

// The current user PIN where no one need be asked: a PIN the key accepted
// lately (the PIN cache), or the default PIN of the settings when the
// application is factory-new (the key reports the PIN unchanged and no
// failed try). Never from a file of the key. A guess that the key refuses
// costs a try, so the default is offered only while every try is left and
// more than one: after one refusal the person is asked.
bool CurrentPINWithoutAsking(long hDev, RoleofUser role, const PinStatus& status, CProtectedPIN& pin)
{
    if (role != ROLE_USER) return false;
    if (NDGetPINCache(hDev, &pin) == CKR_OK && !pin.IsEmpty()) return true;
    pin.Clear(0);
    const bool factoryNew = !status.changed && status.triesLeft == status.retryLimit && status.triesLeft > 1;
    if (factoryNew && LoadSecretPIN(AUX_KEY_DEFAULT_USER_PIN, pin)) return true;
    pin.Clear(0);
    return false;
}

// 7 for null/all-ones/untagged, 0x32 for a value that is not live, else 0.
unsigned long CheckHandle(long hDev)
{
    if (IsNullDeviceHandle(hDev)) return CKR_ARGUMENTS_BAD;
    if (!IsNDHandleRegistered(hDev)) return CKR_DEVICE_REMOVED;
    if (SlotFromHandle(hDev)->dwTag != SLOTINFO_TAG) return CKR_ARGUMENTS_BAD;
    return CKR_OK;
}

bool LengthAllowed(const _SlotInfo& slot, CProtectedPIN& pin)
{
    return pin.GetLength() >= slot.Config.dwMinPINLen && pin.GetLength() <= slot.Config.dwMaxPINLen;
}

}  // namespace

unsigned long __VerifyPINConfirm(long hDev, RoleofUser role, CProtectedPIN* pPIN, short bInSession)
{
    const _SlotInfo& slot = *SlotFromHandle(hDev);
    const unsigned long threshold = slot.dwLowTriesThreshold;
    bool confirm = false;
    if (threshold != 0) {
        unsigned long remain = threshold + 1;
        if (QXGetPINRemainTimes(hDev, role, &remain) == CKR_OK && remain != 0 && remain <= threshold) confirm = true;
    }
    std::optional<CPromptSession> session;
    std::optional<CWaitDialog> wait;
    if (confirm) {
        session.emplace(slot, bInSession != 0);
        if (!session->ok()) return KCR_PROMPT_FAILED;
        wait.emplace(slot, role == ROLE_ADMIN ? UI_WAIT_VERIFY_SO_PIN : UI_WAIT_VERIFY_USER_PIN, true);
    }
    return SCardVerifyPIN(hDev, static_cast<unsigned char>(role), pPIN);
}

unsigned long __ChangePinConfirm(long hDev, RoleofUser role, CProtectedPIN* pOld, CProtectedPIN* pNew,
                                 short bInSession, short bSet)
{
    const _SlotInfo& slot = *SlotFromHandle(hDev);
    const bool isSet = bSet != 0;
    std::optional<CPromptSession> session;
    std::optional<CWaitDialog> wait;
    if (slot.wWaitOnChangePIN) {
        session.emplace(slot, bInSession != 0);
        if (!session->ok()) return KCR_PROMPT_FAILED;
        const uint32_t type = role == ROLE_ADMIN ? UI_WAIT_CHANGE_SO_PIN
                              : isSet            ? UI_WAIT_SET_USER_PIN
                                                 : UI_WAIT_CHANGE_USER_PIN;
        wait.emplace(slot, type, true);
    }
    return SCardChangePIN(hDev, static_cast<unsigned char>(role), pOld, pNew);
}

unsigned long __UIVerifyPIN(long hDev, RoleofUser role, unsigned long* pdwRemain)
{
    return UIVerifyPINKeeping(hDev, role, pdwRemain, nullptr);
}

unsigned long UIVerifyPINKeeping(long hDev, RoleofUser role, unsigned long* pdwRemain, CProtectedPIN* verified)
{
    if (IsNullDeviceHandle(hDev) || SlotFromHandle(hDev)->dwTag != SLOTINFO_TAG) return CKR_ARGUMENTS_BAD;
    if (keycore::UiPinShow(role == ROLE_USER ? UI_PIN_DLG_VERIFY_USER : UI_PIN_DLG_VERIFY_SO) != 0)
        return KCR_PROMPT_FAILED;
    for (;;) {
        CProtectedPIN pin;
        bool wrapped = true;
        const unsigned long got = keycore::UiGetPIN(&pin, nullptr, &wrapped);
        if (got == 1) return CKR_CANCEL;
        if (got == 5) return CKR_DEVICE_REMOVED;
        if (got != 0) return KCR_PROMPT_FAILED;
        if (!wrapped) return CKR_GENERAL_ERROR;

        const unsigned long r = __VerifyPINConfirm(hDev, role, &pin, 1);
        if (r == SW_SUCCESS) {
            keycore::UiPinFinish(UI_PIN_FINISH_SUCCESS);
            CacheUserPIN(hDev, role, &pin);
            if (verified) CopyPIN(pin, *verified);
            return r;
        }
        CacheUserPIN(hDev, role, nullptr);
        if (SW_IS_PIN_LOCKED(r)) {
            keycore::UiPinFinish(UI_PIN_FINISH_LOCKED);
            SetRemain(pdwRemain, 0);
            return r;
        }
        if (SW_IS_WRONG_PIN(r)) {
            if (keycore::UiPinRetry(static_cast<long>(SW_PIN_TRIES_LEFT(r))) != 0) return KCR_PROMPT_FAILED;
            continue;
        }
        keycore::UiPinFinish(UI_PIN_FINISH_FAILED);
        return r;
    }
}

unsigned long SCardVerifyPIN_Proc(long hDev, RoleofUser role, CProtectedPIN* pPIN, unsigned long* pdwRemain,
                                  short bUseCache)
{
    if (unsigned long bad = CheckHandle(hDev)) return bad;
    const _SlotInfo& slot = *SlotFromHandle(hDev);
    const PinStatus status = ReadStatus(hDev, role);
    if (UnreadableStatus(status)) return status.read;
    if (status.triesLeft == 0) {
        SetRemain(pdwRemain, 0);
        return CKR_PIN_LOCKED;
    }
    SetRemain(pdwRemain, status.retryLimit);

    CProtectedPIN own;
    CProtectedPIN* pin = pPIN ? pPIN : &own;
    const bool useCache = role == ROLE_USER && bUseCache;
    if (pin->IsEmpty()) {
        bool fromCache = false;
        if (useCache) fromCache = NDGetPINCache(hDev, pin) == CKR_OK && !pin->IsEmpty();
        if (!fromCache) {
            if (slot.wNoPINDialog) return 0x6982;
            CPromptSession session(slot, false);
            if (!session.ok()) return KCR_PROMPT_FAILED;
            return __UIVerifyPIN(hDev, role, pdwRemain);
        }
    }

    const unsigned long r = __VerifyPINConfirm(hDev, role, pin, 0);
    if (r == SW_SUCCESS) {
        CacheUserPIN(hDev, role, pin);
    } else if (SW_IS_PIN_LOCKED(r)) {
        CacheUserPIN(hDev, role, nullptr);
        SetRemain(pdwRemain, 0);
    } else if (SW_IS_WRONG_PIN(r)) {
        CacheUserPIN(hDev, role, nullptr);
        SetRemain(pdwRemain, SW_PIN_TRIES_LEFT(r));
    } else {
        SetRemain(pdwRemain, status.triesLeft);
    }
    return r;
}

unsigned long __UIChangePIN(long hDev, RoleofUser role, unsigned long* pdwRemain)
{
    const _SlotInfo& slot = *SlotFromHandle(hDev);
    short changed = 1;
    QXIsDefaultPINChanged(hDev, role, &changed);
    // A user PIN still at its initial value is set with a dialog that asks
    // for the new PIN only, when its current value is known without asking
    // (cache, factory default); otherwise the person gives the current PIN
    // too, in the change dialog.
    CProtectedPIN current;
    bool setOnly = false;
    if (!changed) {
        if (role == ROLE_ADMIN) return KCR_PROMPT_FAILED;
        setOnly = CurrentPINWithoutAsking(hDev, role, ReadStatus(hDev, role), current);
    }
    const uint32_t type = setOnly                ? UI_PIN_DLG_SET_USER
                          : role == ROLE_USER    ? UI_PIN_DLG_CHANGE_USER
                                                 : UI_PIN_DLG_CHANGE_SO;
    if (keycore::UiPinShow(type) != 0) return KCR_PROMPT_FAILED;

    for (;;) {
        CProtectedPIN oldPIN, newPIN;
        bool wrapped = true;
        const unsigned long got = keycore::UiGetPIN(setOnly ? nullptr : &oldPIN, &newPIN, &wrapped);
        if (got == 1) return CKR_CANCEL;
        if (got == 5) return CKR_DEVICE_REMOVED;
        if (got != 0) return KCR_PROMPT_FAILED;
        if (!wrapped) return CKR_GENERAL_ERROR;
        if (!LengthAllowed(slot, newPIN)) return CKR_ARGUMENTS_BAD;
        if (setOnly) CopyPIN(current, oldPIN);

        const unsigned long r = __ChangePinConfirm(hDev, role, &oldPIN, &newPIN, 1, setOnly ? 1 : 0);
        if (r == SW_SUCCESS) {
            keycore::UiPinFinish(UI_PIN_FINISH_SUCCESS);
            CacheUserPIN(hDev, role, &newPIN);
            return r;
        }
        if (SW_IS_PIN_LOCKED(r)) {
            keycore::UiPinFinish(UI_PIN_FINISH_LOCKED);
            SetRemain(pdwRemain, 0);
            CacheUserPIN(hDev, role, nullptr);
            return r;
        }
        if (SW_IS_WRONG_PIN(r)) {
            SetRemain(pdwRemain, SW_PIN_TRIES_LEFT(r));
            CacheUserPIN(hDev, role, nullptr);
            // A current PIN that no one typed is not offered again.
            if (setOnly) {
                keycore::UiPinFinish(UI_PIN_FINISH_FAILED);
                return r;
            }
            if (keycore::UiPinRetry(static_cast<long>(SW_PIN_TRIES_LEFT(r))) != 0) return KCR_PROMPT_FAILED;
            continue;
        }
        if (r == 0x6884) {
            if (keycore::UiPinRetry(-1) != 0) return KCR_PROMPT_FAILED;
            continue;
        }
        if (r == 0x6202 || r == CKR_DEVICE_ERROR)
            keycore::UiPinFinish(UI_PIN_FINISH_NO_MESSAGE);
        else if (r == 0x6201)
            keycore::UiPinFinish(UI_PIN_FINISH_TIMEOUT);
        else
            keycore::UiPinFinish(UI_PIN_FINISH_FAILED);
        return r;
    }
}

unsigned long ObtainCurrentPIN(long hDev, RoleofUser role, CProtectedPIN& pin, unsigned long* pdwRemain)
{
    if (unsigned long bad = CheckHandle(hDev)) return bad;
    const _SlotInfo& slot = *SlotFromHandle(hDev);
    if (CurrentPINWithoutAsking(hDev, role, ReadStatus(hDev, role), pin)) return SW_SUCCESS;
    if (slot.wNoPINDialog) return 0x6982;
    // The person at the screen: the verification dialog, whose PIN the key
    // has then accepted.
    CPromptSession session(slot, false);
    if (!session.ok()) return KCR_PROMPT_FAILED;
    return UIVerifyPINKeeping(hDev, role, pdwRemain, &pin);
}

unsigned long SCardChangePIN_Proc(long hDev, RoleofUser role, CProtectedPIN* pOld, CProtectedPIN* pNew,
                                  unsigned long* pdwRemain)
{
    if (unsigned long bad = CheckHandle(hDev)) return bad;
    const _SlotInfo& slot = *SlotFromHandle(hDev);
    const PinStatus status = ReadStatus(hDev, role);
    if (UnreadableStatus(status)) return status.read;
    if (status.triesLeft == 0) {
        SetRemain(pdwRemain, 0);
        return CKR_PIN_LOCKED;
    }
    SetRemain(pdwRemain, status.retryLimit);

    const bool oldEmpty = !pOld || pOld->IsEmpty();
    const bool newEmpty = !pNew || pNew->IsEmpty();
    if (oldEmpty && newEmpty) {
        CPromptSession session(slot, false);
        if (!session.ok()) return KCR_PROMPT_FAILED;
        return __UIChangePIN(hDev, role, pdwRemain);
    }
    if (newEmpty || !LengthAllowed(slot, *pNew)) return CKR_ARGUMENTS_BAD;

    // A set (no current PIN given): the current PIN is obtained as the
    // procedures obtain PINs, never read from the key.
    CProtectedPIN current;
    unsigned long r = SW_SUCCESS;
    if (oldEmpty) r = ObtainCurrentPIN(hDev, role, current, pdwRemain);
    if (r == SW_SUCCESS) r = __ChangePinConfirm(hDev, role, oldEmpty ? &current : pOld, pNew, 0, oldEmpty ? 1 : 0);
    if (SW_IS_PIN_LOCKED(r)) {
        SetRemain(pdwRemain, 0);
        CacheUserPIN(hDev, role, nullptr);
    } else if (SW_IS_WRONG_PIN(r)) {
        SetRemain(pdwRemain, SW_PIN_TRIES_LEFT(r));
        CacheUserPIN(hDev, role, nullptr);
    } else {
        SetRemain(pdwRemain, status.triesLeft);
    }
    if (r == SW_SUCCESS) CacheUserPIN(hDev, role, pNew);
    return r;
}

unsigned long SCardChangePIN_ProcForPlugin(long hDev, RoleofUser role, CProtectedPIN* pOld, CProtectedPIN* pNew,
                                           unsigned long* pdwRemain)
{
    unsigned long remain = 0;
    const unsigned long r = SCardChangePIN_Proc(hDev, role, pOld, pNew, &remain);
    if (pdwRemain) *pdwRemain = remain;
    if (r == SW_SUCCESS) update_tokeninfo_flag(hDev, role, r, remain, TOKENINFO_CHANGE);
    return r;
}
