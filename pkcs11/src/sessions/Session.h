// Session.h - CSession: one open session, tied to one slot and to the
// attachment of the key it was opened on. It keeps the session state, the
// search state, the five operation contexts and the administrator PIN
// (masked) given at its last administrator login or PIN change.
#ifndef P11_SESSION_H
#define P11_SESSION_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "qx_pkcs11.h"
#include "sessions/MaskedPin.h"
#include "sessions/OperationContexts.h"

namespace p11 {

class CSlot;

class CSession {
public:
    CSession(CSlot* slot, uint64_t attachment, CK_FLAGS flags, CK_STATE state);
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    CK_SESSION_HANDLE Handle() const { return m_handle.load(); }
    CSlot* Slot() const { return m_slot; }
    uint64_t Attachment() const { return m_attachment; }
    CK_FLAGS Flags() const { return m_flags; }
    bool IsReadWrite() const { return (m_flags & CKF_RW_SESSION) != 0; }
    CK_STATE State() const { return m_state.load(); }
    void SetState(CK_STATE state) { m_state = state; }
    // The slot's key is still the one the session was opened on.
    bool KeyPresent() const;
    // Device handle of that key, 0 when it has gone.
    long Device() const;
    CK_SESSION_INFO Info() const;

    // The session side of C_FindObjects and C_FindObjectsFinal.
    CK_RV StartSearch(std::vector<CK_OBJECT_HANDLE> found);
    bool SearchActive() const;
    CK_RV NextResults(CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG* count);
    CK_RV EndSearch();

    // No operation's state can be saved (the key keeps part of it), so none
    // is handed out, and none given back can be one of this provider's.
    CK_RV SessionGetOPState() const { return CKR_STATE_UNSAVEABLE; }
    CK_RV SessionSetOPState() const { return CKR_SAVED_STATE_INVALID; }

    OperationContexts ops;
    MaskedPin soPIN;

private:
    friend class CSessionsMap;
    std::atomic<CK_SESSION_HANDLE> m_handle{0};  // set once by the registry
    CSlot* const m_slot;
    const uint64_t m_attachment;
    const CK_FLAGS m_flags;
    std::atomic<CK_STATE> m_state;

    mutable std::mutex m_searchMutex;
    std::vector<CK_OBJECT_HANDLE> m_findList;
    size_t m_findIndex = 0;
    bool m_findActive = false;
};

}  // namespace p11

#endif  // P11_SESSION_H
