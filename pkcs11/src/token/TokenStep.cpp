// TokenStep.cpp - CTokenStep.
#include "token/TokenStep.h"

#include "sessions/Session.h"

namespace p11 {

namespace {

// One lock per slot ID (1 to kSlotCount; index 0 for anything else), kept
// for the life of the library.
std::recursive_mutex& StepLockOf(const CSlot& slot)
{
    static std::recursive_mutex locks[CSlot::kSlotCount + 1];
    const CK_SLOT_ID id = slot.ID();
    return locks[id >= 1 && id <= CSlot::kSlotCount ? id : 0];
}

}  // namespace

CTokenStep::CTokenStep(const CSlot& slot, uint64_t attachment)
    : m_step(StepLockOf(slot)), m_transaction(&slot, attachment)
{
}

CTokenStep::CTokenStep(const CSession& session) : CTokenStep(*session.Slot(), session.Attachment()) {}

}  // namespace p11
