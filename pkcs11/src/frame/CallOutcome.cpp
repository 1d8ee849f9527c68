// CallOutcome.cpp - results of the token manager as the application sees them.
#include "frame/CallOutcome.h"

#include <algorithm>

#include "binding/KeyCore.h"
#include "frame/ResultTable.h"
#include "login/Login.h"
#include "sessions/Session.h"
#include "sessions/UserPin.h"
#include "slots/Slot.h"

namespace p11 {

namespace {

// Results that a key which has gone, or a way to it that broke, produces.
bool MayBeAnOutage(CK_RV rv)
{
    return rv == CKR_DEVICE_ERROR || rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT ||
           rv == CKR_FUNCTION_FAILED || rv == CKR_GENERAL_ERROR;
}

// CKR_DEVICE_REMOVED when the key of `tokenID` is not among the keys
// present, CKR_DEVICE_ERROR when they cannot be listed, else `rv`.
CK_RV KeyPresence(unsigned long tokenID, CK_RV rv)
{
    unsigned long list[CSlot::kMaxListedKeys] = {};
    unsigned long count = 0;
    if (CSlot::ListTokens(list, &count) != CKR_OK) return CKR_DEVICE_ERROR;
    if (tokenID == 0 || std::find(list, list + count, tokenID) == list + count) return CKR_DEVICE_REMOVED;
    return rv;
}

// The result of a call that answered `raw` on the key `hDev`, whose PIN of
// `role` the call used.
CK_RV Translate(CallKind kind, long hDev, unsigned long tokenID, RoleofUser role, CK_RV raw)
{
    CK_RV rv = ToPkcs11Result(kind, raw);
    if (rv == CKR_PIN_LOCKED) rv = ConfirmedPinLock(hDev, role);
    if (MayBeAnOutage(rv)) rv = KeyPresence(tokenID, rv);
    return rv;
}

}  // namespace

CK_RV SessionCallOutcome(Fn fn, CSession& session, CK_RV raw)
{
    if (raw == CKR_OK) return raw;
    const CallKind kind = KindOf(fn);
    const RoleofUser role = fn == Fn::InitPIN || session.State() == CKS_RW_SO_FUNCTIONS ? ROLE_ADMIN : ROLE_USER;
    const long hDev = session.Device();
    CK_RV rv;
    if (!session.KeyPresent()) {
        rv = CKR_DEVICE_REMOVED;
    } else if (kind == CallKind::Signing && raw == KCR_PROMPT_FAILED && UserPinIsDefault(hDev)) {
        // The key signs only once its default PIN has been changed.
        rv = CKR_PIN_EXPIRED;
    } else if (fn == Fn::Login && raw == CKR_PIN_LOCKED) {
        rv = raw;  // the login asked the key about the PIN of its own user type
    } else {
        rv = Translate(kind, hDev, session.Slot()->TokenID(), role, raw);
    }
    if (rv == CKR_DEVICE_REMOVED) CloseRemovedSession(session);
    return rv;
}

CK_RV SlotCallOutcome(Fn fn, CSlot& slot, CK_RV raw)
{
    if (raw == CKR_OK) return raw;
    if (fn == Fn::InitToken && raw == CKR_PIN_LOCKED) return raw;  // confirmed by the initialisation
    if (!slot.TokenPresent()) return ToPkcs11Result(KindOf(fn), raw);
    return Translate(KindOf(fn), slot.Device(), slot.TokenID(), ROLE_ADMIN, raw);
}

}  // namespace p11
