// SessionEntries.cpp - sessions, login and the PIN calls.
#include "frame/EntryFrame.h"
#include "login/Login.h"

using namespace p11;

// The row puts the argument checks before the session lookup, so a null PIN or a bad length is
// reported even when the handle is also invalid. The PIN's length is logged, its bytes are not.
P11_EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    EntryCall call(Fn::InitPIN);
    call.Enter(X(hSession), X(ulPinLen));
    const CK_RV rv = call.RunSession(
        hSession,
        [&] {
            // Null is tested before the length, so a null PIN with a bad length answers
            // CKR_ARGUMENTS_BAD, not CKR_PIN_LEN_RANGE.
            if (!pPin) return CKR_ARGUMENTS_BAD;
            return PinLengthInRange(ulPinLen) ? CKR_OK : CKR_PIN_LEN_RANGE;
        },
        [&](CSession& session) { return InitPIN(session, pPin, ulPinLen); });
    call.Exit(X(hSession), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                          CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen)
{
    EntryCall call(Fn::SetPIN);
    call.Enter(X(hSession));
    // With NoChecks, null pointers and odd lengths reach SetPIN as the caller gave them.
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) {
        return SetPIN(session, pOldPin, ulOldLen, pNewPin, ulNewLen);
    });
    call.Exit(X(hSession), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR phSession)
{
    EntryCall call(Fn::OpenSession);
    call.Enter(X(slotID), X(flags));
    const CK_RV rv = call.RunSlot(slotID, [&] { return Required(phSession); }, [&](CSlot& slot) {
        // This runs after the slot lookup, so an unknown slot answers CKR_SLOT_ID_INVALID whatever
        // the flags are.
        if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
        CSlot::UpdateSlotList();  // the slot as the slot calls see it
        return OpenSession(slot, flags, phSession);
    });
    // Also reached when phSession was refused as null, hence Deref instead of a plain read.
    call.Exit(X(slotID), X(flags), Deref(phSession), X(rv));
    return rv;
}

// RunSession holds a shared_ptr to the session, so the object outlives the closing and can still
// be examined for the call's outcome.
P11_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession)
{
    EntryCall call(Fn::CloseSession);
    call.Enter(X(hSession));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) { return CloseSession(session); });
    call.Exit(X(hSession), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID)
{
    EntryCall call(Fn::CloseAllSessions);
    call.Enter(X(slotID));
    const CK_RV rv = call.RunSlot(slotID, NoChecks, [&](CSlot& slot) { return CloseAllSessions(slot); });
    call.Exit(X(slotID), X(rv));
    return rv;
}

// Nothing is checked here: the user type and a null PIN go on to Login. A CKR_PIN_LOCKED from
// Login passes through the frame unchanged.
P11_EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    EntryCall call(Fn::Login);
    call.Enter(X(hSession), X(userType), X(ulPinLen));
    const CK_RV rv = call.RunSession(hSession, NoChecks,
                                     [&](CSession& session) { return Login(session, userType, pPin, ulPinLen); });
    call.Exit(X(hSession), X(userType), X(ulPinLen), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession)
{
    EntryCall call(Fn::Logout);
    call.Enter(X(hSession));
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) { return Logout(session); });
    call.Exit(X(hSession), X(rv));
    return rv;
}
