// EntryFrame.h - the frame every C_ entry point runs in, written once:
//
//   1. the entry line (EntryCall::Enter);
//   2. CKR_CRYPTOKI_NOT_INITIALIZED before C_Initialize;
//   3./4. the argument checks and the slot or session lookup, in the row's
//      order (slot: CKR_SLOT_ID_INVALID; session: CKR_SESSION_CLOSED,
//      CKR_SESSION_HANDLE_INVALID, CKR_DEVICE_REMOVED);
//   5. the hand-over; for a slot or a session, its result as the
//      application gets it (CallOutcome.h: the token manager's answers as
//      PKCS#11 results, a locked PIN only when the key says so, a session
//      whose key has gone closed);
//   6. the exit line (EntryCall::Exit) and the result.
//
// Nothing unwinds into the caller: an exception becomes CKR_HOST_MEMORY
// (no memory) or CKR_GENERAL_ERROR. A thin export reads:
//
//   CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
//   {
//       EntryCall call(Fn::GetSlotInfo);
//       call.Enter(X(slotID));
//       const CK_RV rv = call.RunSlot(slotID, [&] { return Required(pInfo); },
//                                     [&](CSlot& slot) { return slot.GetSlotInfo(pInfo); });
//       call.Exit(X(slotID), X(rv));
//       return rv;
//   }
#ifndef P11_ENTRY_FRAME_H
#define P11_ENTRY_FRAME_H

#include <memory>
#include <new>

#include "Guarded.h"
#include "binding/P11Log.h"
#include "frame/CallOutcome.h"
#include "frame/EntryRows.h"
#include "frame/LibraryState.h"
#include "qx_pkcs11.h"
#include "sessions/Session.h"
#include "sessions/SessionsMap.h"
#include "slots/Slot.h"

#define P11_EXPORT extern "C" __attribute__((visibility("default")))

namespace p11 {

// Argument checks: CKR_ARGUMENTS_BAD unless every pointer is given.
template <class... P>
inline CK_RV Required(const P*... pointers)
{
    const bool all = ((pointers != nullptr) && ...);
    return all ? CKR_OK : CKR_ARGUMENTS_BAD;
}
inline CK_RV RefuseIf(bool bad) { return bad ? CKR_ARGUMENTS_BAD : CKR_OK; }

class EntryCall {
public:
    explicit EntryCall(Fn fn) : m_row(RowOf(fn)) {}
    EntryCall(const EntryCall&) = delete;
    EntryCall& operator=(const EntryCall&) = delete;

    template <class... A>
    void Enter(A... args) const
    {
        if (m_row.enter) Log(m_row.enter, args...);
    }
    template <class... A>
    void Exit(A... args) const
    {
        if (m_row.exit && !m_quiet) Log(m_row.exit, args...);
    }
    template <class... A>
    void ExitShort(A... args) const
    {
        if (m_row.exitShort && !m_quiet) Log(m_row.exitShort, args...);
    }
    // No exit line for this call.
    void Silence() { m_quiet = true; }

    // No slot or session: the initialisation check, the checks, the work.
    template <class Checks, class Work>
    CK_RV Run(Checks checks, Work work)
    {
        if (CK_RV rv = InitCheck()) return rv;
        if (CK_RV rv = ArgCheck(checks)) return rv;
        return Guarded(work);
    }

    template <class Checks, class Work>
    CK_RV RunSlot(CK_SLOT_ID slotID, Checks checks, Work work)
    {
        if (CK_RV rv = InitCheck()) return rv;
        if (m_row.order == Order::ArgsFirst) {
            if (CK_RV rv = ArgCheck(checks)) return rv;
        }
        CSlot* slot = CSlot::GetSlot(slotID);
        if (!slot) return CKR_SLOT_ID_INVALID;
        if (m_row.order == Order::TargetFirst) {
            if (CK_RV rv = ArgCheck(checks)) return rv;
        }
        const CK_RV rv = Guarded([&] { return work(*slot); });
        return Guarded([&] { return SlotCallOutcome(m_row.fn, *slot, rv); });
    }

    template <class Checks, class Work>
    CK_RV RunSession(CK_SESSION_HANDLE hSession, Checks checks, Work work)
    {
        if (CK_RV rv = InitCheck()) return rv;
        if (m_row.order == Order::ArgsFirst) {
            if (CK_RV rv = ArgCheck(checks)) return rv;
        }
        std::shared_ptr<CSession> session;
        if (CK_RV rv = Guarded([&] { return CSessionsMap::GetSession(hSession, &session); })) return rv;
        if (m_row.order == Order::TargetFirst) {
            if (CK_RV rv = ArgCheck(checks)) return rv;
        }
        const CK_RV rv = Guarded([&] { return work(*session); });
        return Guarded([&] { return SessionCallOutcome(m_row.fn, *session, rv); });
    }

    // Runs a body (qx::Guarded); nothing unwinds into the caller.
    template <class F>
    static CK_RV Guarded(F&& body) noexcept
    {
        return qx::Guarded<CK_RV>(std::forward<F>(body), CKR_GENERAL_ERROR, CKR_HOST_MEMORY);
    }

private:
    CK_RV InitCheck()
    {
        if ((m_row.flags & kNoInitCheck) || st_Initialized()) return CKR_OK;
        if (m_row.flags & kQuietInit) m_quiet = true;
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    template <class Checks>
    CK_RV ArgCheck(Checks& checks)
    {
        const CK_RV rv = Guarded(checks);
        if (rv != CKR_OK && (m_row.flags & kQuietArgs)) m_quiet = true;
        return rv;
    }

    const EntryRow& m_row;
    bool m_quiet = false;
};

// No argument checks.
inline CK_RV NoChecks() { return CKR_OK; }

}  // namespace p11

#endif  // P11_ENTRY_FRAME_H
