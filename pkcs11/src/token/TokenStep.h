// TokenStep.h - CTokenStep: one step on a slot's token objects. Creating,
// changing and destroying token objects, loading them into the registry and
// logging in or out are one step per slot at a time: the step holds the
// slot's step lock (against the other threads of this process) and then the
// key's device transaction (against other processes), so that what a step
// reads from the key (a free file, a free container, what is loaded) is
// still so when it writes. Steps nest on one thread.
//
// Order: the step is taken before the session, registry and attribute locks
// and never while one of them or the slot lock is held.
#ifndef P11_TOKEN_STEP_H
#define P11_TOKEN_STEP_H

#include <cstdint>
#include <mutex>

#include "slots/Slot.h"

namespace p11 {

class CSession;

class CTokenStep {
public:
    CTokenStep(const CSlot& slot, uint64_t attachment);
    explicit CTokenStep(const CSession& session);
    CTokenStep(const CTokenStep&) = delete;
    CTokenStep& operator=(const CTokenStep&) = delete;

    // CKR_OK when the step holds the key's transaction; a step without it
    // writes nothing to the key (CLock_PKCS11_API::Status: the key has
    // left, or its transaction could not be had).
    CK_RV Status() const { return m_transaction.Status(); }

private:
    std::lock_guard<std::recursive_mutex> m_step;
    CLock_PKCS11_API m_transaction;
};

}  // namespace p11

#endif  // P11_TOKEN_STEP_H
