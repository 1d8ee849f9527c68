// SessionsMap.h - CSessionsMap: the process-wide session registry. Session
// handles count up from 1 and are never reused; a handle that was issued and
// closed answers CKR_SESSION_CLOSED, any other CKR_SESSION_HANDLE_INVALID. A
// session whose key has left answers CKR_DEVICE_REMOVED once and is closed.
//
// The login state of a slot is read from its sessions (those of the key's
// current attachment): an SO session is in state CKS_RW_SO_FUNCTIONS, a user
// session in CKS_RO/RW_USER_FUNCTIONS. Compound changes (opening with the
// slot's state, logging all sessions in or out) hold the session lock.
#ifndef P11_SESSIONS_MAP_H
#define P11_SESSIONS_MAP_H

#include <memory>

#include "sessions/Session.h"

namespace p11 {

class CSessionsMap {
public:
    static CK_RV GetSession(CK_SESSION_HANDLE hSession, std::shared_ptr<CSession>* session);
    // Registers a session of the slot's current key, in the state the slot's
    // login state gives it, and counts it on the slot.
    static CK_RV CreateSession(CSlot* slot, CK_FLAGS flags, std::shared_ptr<CSession>* session);
    // CKR_SESSION_HANDLE_INVALID for a handle that names no open session.
    static CK_RV RemoveSession(CK_SESSION_HANDLE hSession);
    static void RemoveAllSessions();
    static void RemoveAllSessions(const CSlot* slot);

    static bool IsSOSessionExist(const CSlot* slot);
    static bool IsUserSessionExist(const CSlot* slot);
    static bool IsPublicSessionExist(const CSlot* slot);
    static bool IsReadonlySessionExist(const CSlot* slot);
    // Every session of the slot's key to the user or SO states / back to the
    // public ones (with the slot's private session objects removed).
    static CK_RV LoginAllSessions(const CSlot* slot, CK_USER_TYPE userType);
    static CK_RV LogoutAllSessions(CSlot* slot);

private:
    static bool AnyLive(const CSlot* slot, bool (*pred)(const CSession&));
    static void Destroy(CSession& session);
};

}  // namespace p11

#endif  // P11_SESSIONS_MAP_H
