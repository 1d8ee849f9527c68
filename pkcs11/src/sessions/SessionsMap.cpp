// SessionsMap.cpp - the session registry.
#include "sessions/SessionsMap.h"

#include <atomic>
#include <new>

#include "HandleRegistry.h"
#include "common/Locks.h"
#include "objects/P11Object.h"
#include "slots/Slot.h"

namespace p11 {

namespace {

// Built on first use, so no start-up order between source files matters.
qx::HandleRegistry<CSession, CK_SESSION_HANDLE>& Registry()
{
    static qx::HandleRegistry<CSession, CK_SESSION_HANDLE> registry(1);
    return registry;
}

// The highest handle issued so far: below or at it, a handle not in the
// registry has been closed.
std::atomic<CK_SESSION_HANDLE> g_lastIssued{0};

bool IsSO(const CSession& s) { return s.State() == CKS_RW_SO_FUNCTIONS; }
bool IsUser(const CSession& s) { return s.State() == CKS_RO_USER_FUNCTIONS || s.State() == CKS_RW_USER_FUNCTIONS; }
bool IsPublic(const CSession& s) { return s.State() == CKS_RO_PUBLIC_SESSION || s.State() == CKS_RW_PUBLIC_SESSION; }
// Judged by the open flags, not the state, because a login changes the state but never the flags.
bool IsReadOnly(const CSession& s) { return !s.IsReadWrite(); }

}  // namespace

// Must run once per session, after it has left the registry: GetSession, RemoveSession and
// RemoveAllSessions call it only with sessions they removed themselves. A second run would take
// the session off the slot's count twice.
void CSessionsMap::Destroy(CSession& session)
{
    // (A session whose handle is not set yet has made no objects; 0 would
    // name every session.)
    if (const CK_SESSION_HANDLE handle = session.Handle()) CP11Object::ClearObjects(nullptr, handle, true, false);
    // The result is ignored: with no search active it merely answers
    // CKR_OPERATION_NOT_INITIALIZED.
    session.EndSearch();
    session.soPIN.Clear();
    session.Slot()->UncountSession(session.Attachment(), session.IsReadWrite());
}

CK_RV CSessionsMap::GetSession(CK_SESSION_HANDLE hSession, std::shared_ptr<CSession>* session)
{
    std::shared_ptr<CSession> found = hSession ? Registry().Get(hSession) : nullptr;
    if (!found) return hSession <= g_lastIssued.load() ? CKR_SESSION_CLOSED : CKR_SESSION_HANDLE_INVALID;
    // Two threads may both find the dead session; only the one whose Remove succeeds destroys it,
    // and both answer CKR_DEVICE_REMOVED.
    if (!found->KeyPresent()) {
        // Its key has left: the session ends now, and its handle is closed.
        if (Registry().Remove(hSession)) Destroy(*found);
        return CKR_DEVICE_REMOVED;
    }
    *session = std::move(found);
    return CKR_OK;
}

CK_RV CSessionsMap::CreateSession(CSlot* slot, CK_FLAGS flags, std::shared_ptr<CSession>* session)
{
    const bool readWrite = (flags & CKF_RW_SESSION) != 0;
    std::shared_ptr<CSession> made;
    {
        // The state and the registration happen together, so that a login
        // on another thread moves this session too.
        CLock_SessionMap lock;
        CK_STATE state = readWrite ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
        if (IsUserSessionExist(slot))
            state = readWrite ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
        else if (IsSOSessionExist(slot))
            state = CKS_RW_SO_FUNCTIONS;
        made = std::shared_ptr<CSession>(new (std::nothrow) CSession(slot, slot->Attachment(), flags, state));
        if (!made) return CKR_HOST_MEMORY;
        const CK_SESSION_HANDLE handle = Registry().Add(made);
        if (!handle) return CKR_HOST_MEMORY;
        // Until this store, a session already in the registry reports handle 0, which is why
        // Destroy tests for it.
        made->m_handle = handle;
        CK_SESSION_HANDLE last = g_lastIssued.load();
        // Raises the mark and never lowers it: with last 7 and handle 8 it becomes 8, with last 9
        // nothing is stored. A failed exchange reloads last before the next test.
        while (last < handle && !g_lastIssued.compare_exchange_weak(last, handle)) {
        }
    }
    // The slot lock is never taken inside the session lock.
    slot->CountSession(made->Attachment(), readWrite);
    *session = std::move(made);
    return CKR_OK;
}

CK_RV CSessionsMap::RemoveSession(CK_SESSION_HANDLE hSession)
{
    // Of two threads closing one handle, the later gets null here and answers
    // CKR_SESSION_HANDLE_INVALID.
    std::shared_ptr<CSession> removed = hSession ? Registry().Remove(hSession) : nullptr;
    if (!removed) return CKR_SESSION_HANDLE_INVALID;
    Destroy(*removed);
    return CKR_OK;
}

void CSessionsMap::RemoveAllSessions()
{
    for (auto& session : Registry().RemoveIf([](const CSession&) { return true; })) Destroy(*session);
}

void CSessionsMap::RemoveAllSessions(const CSlot* slot)
{
    for (auto& session : Registry().RemoveIf([&](const CSession& s) { return s.Slot() == slot; })) Destroy(*session);
}

bool CSessionsMap::AnyLive(const CSlot* slot, bool (*pred)(const CSession&))
{
    for (const auto& entry : Registry().Snapshot()) {
        const CSession& s = *entry.second;
        // Sessions of a key that left stay registered until next used; without the KeyPresent test
        // an old login would pass to the key now in the slot.
        if (s.Slot() == slot && s.KeyPresent() && pred(s)) return true;
    }
    return false;
}

bool CSessionsMap::IsSOSessionExist(const CSlot* slot) { return AnyLive(slot, IsSO); }
bool CSessionsMap::IsUserSessionExist(const CSlot* slot) { return AnyLive(slot, IsUser); }
bool CSessionsMap::IsPublicSessionExist(const CSlot* slot) { return AnyLive(slot, IsPublic); }
bool CSessionsMap::IsReadonlySessionExist(const CSlot* slot) { return AnyLive(slot, IsReadOnly); }

CK_RV CSessionsMap::LoginAllSessions(const CSlot* slot, CK_USER_TYPE userType)
{
    // Held over the whole walk, so that a session being opened is either in the snapshot or takes
    // its state from the sessions moved here.
    CLock_SessionMap lock;
    for (const auto& entry : Registry().Snapshot()) {
        CSession& s = *entry.second;
        if (s.Slot() != slot || !s.KeyPresent()) continue;
        // Every user type other than CKU_SO ends in the user states, read-write or read-only by
        // the session's own flags.
        if (userType == CKU_SO)
            s.SetState(CKS_RW_SO_FUNCTIONS);
        else
            s.SetState(s.IsReadWrite() ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS);
    }
    return CKR_OK;
}

CK_RV CSessionsMap::LogoutAllSessions(CSlot* slot)
{
    CLock_SessionMap lock;
    for (const auto& entry : Registry().Snapshot()) {
        CSession& s = *entry.second;
        if (s.Slot() != slot || !s.KeyPresent()) continue;
        s.SetState(s.IsReadWrite() ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION);
    }
    // Both arguments are true, so only private session objects go; token objects and the loaded
    // flags stay. The session lock is still held, so no session can be opened in between.
    slot->ClearAllObjects(true, true);
    return CKR_OK;
}

}  // namespace p11
