// Login.cpp - sessions, login and the PIN calls.
#include "login/Login.h"

#include <string.h>

#include "SecureBuffer.h"
#include "binding/KeyCore.h"
#include "binding/Libraries.h"
#include "sessions/Session.h"
#include "sessions/SessionsMap.h"
#include "sessions/UserPin.h"
#include "slots/Slot.h"
#include "token/TokenStep.h"
#include "token/TokenStore.h"

namespace p11 {

namespace {

constexpr size_t kLabelField = 32;

// A caller's PIN, bounded: CKR_ARGUMENTS_BAD for a length without bytes,
// CKR_PIN_LEN_RANGE for more than the token manager takes as a PIN.
CK_RV CheckPin(const CK_UTF8CHAR* pin, CK_ULONG length)
{
    if (length && !pin) return CKR_ARGUMENTS_BAD;
    return length > kMaxPinBytes ? CKR_PIN_LEN_RANGE : CKR_OK;
}

// A private copy of the caller's PIN for the token manager, wiped when it goes.
qx::SecureBytes CopyPin(const CK_UTF8CHAR* pin, CK_ULONG length)
{
    return pin && length ? qx::SecureBytes(pin, pin + length) : qx::SecureBytes();
}

unsigned char* Bytes(qx::SecureBytes& pin)
{
    return pin.empty() ? nullptr : pin.data();
}

// A user PIN given to the key must lie within the token's PIN lengths (a
// bound the token information does not give is not checked): a PIN that
// cannot be right must not cost a try. (The key's SO PIN is not bound by
// them: it may be longer.)
CK_RV CheckUserPinLength(const CSlot& slot, CK_ULONG length)
{
    CK_ULONG minLen = 0, maxLen = 0;
    slot.PinLengths(&minLen, &maxLen);
    if (length == 0) return CKR_OK;  // no PIN: the cache or the dialog
    if ((minLen && length < minLen) || (maxLen && length > maxLen)) return CKR_PIN_LEN_RANGE;
    return CKR_OK;
}

}  // namespace

void LabelText(const CK_UTF8CHAR* pLabel, char* text)
{
    memset(text, 0, kLabelField + 1);
    if (!pLabel) return;
    size_t len = strnlen(reinterpret_cast<const char*>(pLabel), kLabelField);
    while (len > 0 && pLabel[len - 1] == ' ') --len;
    memcpy(text, pLabel, len);
}

bool PinLengthInRange(CK_ULONG length)
{
    const QuillVelaConfig* config = Config();
    const CK_ULONG minLen = config ? config->dwMinPINLen : 1;
    const CK_ULONG maxLen = config ? config->dwMaxPINLen : kMaxPinBytes;
    return length >= minLen && length <= maxLen && length <= kMaxPinBytes;
}

CK_RV OpenSession(CSlot& slot, CK_FLAGS flags, CK_SESSION_HANDLE_PTR phSession)
{
    *phSession = CK_INVALID_HANDLE;
    if (!(flags & CKF_RW_SESSION) && CSessionsMap::IsSOSessionExist(&slot)) return CKR_SESSION_READ_WRITE_SO_EXISTS;
    std::shared_ptr<CSession> session;
    if (CK_RV rv = CSessionsMap::CreateSession(&slot, flags, &session)) return rv;
    // The first session that finds the key's objects not loaded loads them
    // (with the token information); sessions opened meanwhile wait for it.
    CTokenStep step(*session);
    if (!slot.bPublicObjectsLoaded) {
        CK_RV rv = slot.Update_TokenInfo_FromKey() == CKR_OK ? CKR_OK : CKR_DEVICE_ERROR;
        if (rv == CKR_OK && object_mgr_load_token_objects(*session, false) != CKR_OK) rv = CKR_DEVICE_ERROR;
        if (rv != CKR_OK) {
            CloseSession(*session);
            return rv;
        }
    }
    *phSession = session->Handle();
    return CKR_OK;
}

CK_RV CloseSession(CSession& session)
{
    CSlot& slot = *session.Slot();
    const bool current = session.KeyPresent();
    if (CK_RV rv = CSessionsMap::RemoveSession(session.Handle())) return rv;
    if (!current) return CKR_OK;
    // Counted within the step, so that a session opening meanwhile either
    // keeps the objects or loads them again after they went.
    CTokenStep step(session);
    if (slot.SessionCount() == 0) slot.ClearAllObjects(false, false);
    return CKR_OK;
}

CK_RV CloseAllSessions(CSlot& slot)
{
    {
        CTokenStep step(slot, slot.Attachment());
        slot.ClearAllObjects(false, false);
    }
    CSessionsMap::RemoveAllSessions(&slot);
    return CKR_OK;
}

CK_RV Login(CSession& session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    CSlot& slot = *session.Slot();
    // The state is checked, the PIN verified and the private objects loaded
    // in one step: of two logins at once, the second finds the first's.
    CTokenStep step(session);
    CK_RV state = CKR_OK;
    if (userType == CKU_USER) {
        if (CSessionsMap::IsSOSessionExist(&slot)) state = CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
        if (CSessionsMap::IsUserSessionExist(&slot)) state = CKR_USER_ALREADY_LOGGED_IN;
    } else if (userType == CKU_SO) {
        if (CSessionsMap::IsUserSessionExist(&slot)) state = CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
        if (CSessionsMap::IsSOSessionExist(&slot)) state = CKR_USER_ALREADY_LOGGED_IN;
        if (CSessionsMap::IsReadonlySessionExist(&slot)) state = CKR_SESSION_READ_ONLY_EXISTS;
    } else {
        state = CKR_USER_TYPE_INVALID;
    }
    if (state != CKR_OK) return state;
    if (CK_RV rv = CheckPin(pPin, ulPinLen)) return rv;
    // No PIN (the cache or the dialog) is a null pointer; an empty one given is out of range.
    if (pPin && ulPinLen == 0) return CKR_PIN_LEN_RANGE;
    if (userType == CKU_USER) {
        if (CK_RV rv = CheckUserPinLength(slot, ulPinLen)) return rv;
    }

    qx::SecureBytes pin = CopyPin(pPin, ulPinLen);
    const RoleofUser role = userType == CKU_USER ? ROLE_USER : ROLE_ADMIN;
    const short useCache = UsePinCache(slot);
    CK_RV rv = keycore::QXVerifyPIN(session.Device(), role, Bytes(pin), pin.size(), nullptr, useCache);
    slot.Update_TokenInfo_FromKey();  // the PIN flags follow the verification
    if (rv == CKR_PIN_LOCKED) rv = ConfirmedPinLock(session.Device(), role);
    if (rv != CKR_OK) {
        if (userType == CKU_SO) session.soPIN.Clear();
        return rv;
    }
    if (userType == CKU_SO)
        session.soPIN.Set(Bytes(pin), pin.size());
    else
        RestorePinCache(slot.TokenID());
    // The private objects are the user's: an administrator's login does not bring them.
    if (object_mgr_load_token_objects(session, userType == CKU_USER) != CKR_OK) return CKR_FUNCTION_FAILED;
    return CSessionsMap::LoginAllSessions(&slot, userType);
}

CK_RV Logout(CSession& session)
{
    CSlot& slot = *session.Slot();
    CTokenStep step(session);
    if (CSessionsMap::IsPublicSessionExist(&slot)) return CKR_USER_NOT_LOGGED_IN;
    CSessionsMap::LogoutAllSessions(&slot);
    slot.ClearAllObjects(false, true);
    session.soPIN.Clear();
    // The next login without a PIN obtains it again rather than from the cache.
    RevokePinCache(slot.TokenID());
    return CKR_OK;
}

CK_RV InitToken(CSlot& slot, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, const CK_UTF8CHAR* pLabel)
{
    if (slot.SessionCount() != 0) return CKR_SESSION_EXISTS;
    if (CK_RV rv = CheckPin(pPin, ulPinLen)) return rv;
    slot.ClearAllObjects(false, false);
    const uint64_t attachment = slot.Attachment();
    qx::SecureBytes pin = CopyPin(pPin, ulPinLen);
    CK_RV verified = keycore::QXVerifyPIN(slot.Device(attachment), ROLE_ADMIN, Bytes(pin), pin.size(), nullptr, 0);
    qx::Wipe(pin);
    slot.Update_TokenInfo_FromKey();
    if (verified == CKR_PIN_LOCKED) verified = ConfirmedPinLock(slot.Device(attachment), ROLE_ADMIN);
    if (verified != CKR_OK) return verified;
    char label[kLabelField + 1];
    LabelText(pLabel, label);
    if (keycore::QXInitADF(slot.Device(attachment), label) != CKR_OK) return CKR_DEVICE_ERROR;
    return slot.Update_TokenInfo_FromKey() == CKR_OK ? CKR_OK : CKR_DEVICE_ERROR;
}

CK_RV InitPIN(CSession& session, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    if (session.State() != CKS_RW_SO_FUNCTIONS) return CKR_USER_NOT_LOGGED_IN;
    if (session.soPIN.Length() == 0) return CKR_PIN_INVALID;
    if (CK_RV rv = CheckUserPinLength(*session.Slot(), ulPinLen)) return rv;
    qx::SecureBytes so = session.soPIN.Reveal();
    qx::SecureBytes pin = CopyPin(pPin, ulPinLen);
    const CK_RV rv = keycore::QXUnlockUserPIN(session.Device(), Bytes(so), so.size(), Bytes(pin), pin.size(), nullptr);
    session.Slot()->Update_TokenInfo_FromKey();
    return rv;
}

CK_RV SetPIN(CSession& session, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
             CK_ULONG ulNewLen)
{
    const bool allGiven = pOldPin && ulOldLen && pNewPin && ulNewLen;
    const bool noneGiven = !pOldPin && !ulOldLen && !pNewPin && !ulNewLen;
    if (allGiven) {
        if (!PinLengthInRange(ulNewLen) || ulOldLen > kMaxPinBytes) return CKR_PIN_LEN_RANGE;
        if (session.State() != CKS_RW_SO_FUNCTIONS &&
            (CheckUserPinLength(*session.Slot(), ulOldLen) || CheckUserPinLength(*session.Slot(), ulNewLen)))
            return CKR_PIN_LEN_RANGE;
    } else if (!noneGiven) {
        return CKR_PIN_INVALID;
    }
    const CK_STATE state = session.State();
    if (state != CKS_RW_PUBLIC_SESSION && state != CKS_RW_USER_FUNCTIONS && state != CKS_RW_SO_FUNCTIONS)
        return CKR_SESSION_READ_ONLY;
    const RoleofUser role = state == CKS_RW_SO_FUNCTIONS ? ROLE_ADMIN : ROLE_USER;
    qx::SecureBytes oldPin = CopyPin(pOldPin, ulOldLen);
    qx::SecureBytes newPin = CopyPin(pNewPin, ulNewLen);
    const CK_RV rv = keycore::QXChangePIN(session.Device(), role, Bytes(oldPin), oldPin.size(), Bytes(newPin),
                                          newPin.size(), nullptr);
    session.Slot()->Update_TokenInfo_FromKey();
    if (role == ROLE_ADMIN) {
        if (rv == CKR_OK && allGiven)
            session.soPIN.Set(Bytes(newPin), newPin.size());
        else
            session.soPIN.Clear();
    }
    return rv;
}

void CloseRemovedSession(CSession& session)
{
    CloseSession(session);  // another thread may have closed it first
}

}  // namespace p11
