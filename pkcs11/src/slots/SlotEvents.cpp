// SlotEvents.cpp - C_WaitForSlotEvent's side of the slot table: a key that
// came or went is attached or detached and its slot reported.
//
// Each round first compares the table with the token manager's list of keys
// (so that a change made while nobody waited is reported too), then polls
// the token manager's device events once on the wait's own context. A
// blocking wait goes round until something changes; it never reports "no
// event". C_Finalize on another thread ends it: the library's generation
// moves on, and the wait answers CKR_CRYPTOKI_NOT_INITIALIZED within a round.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "KeyCore.h"
#include "Locks.h"
#include "Slot.h"

namespace p11 {

namespace {

constexpr unsigned long kKeyInserted = 0x65;  // KeyCoreEvent values
constexpr unsigned long kKeyRemoved = 0x32;
constexpr unsigned long kNoEvent = 0x8;

std::atomic<uint64_t> g_generation{1};
std::mutex g_pauseMutex;
std::condition_variable g_pauseWake;
std::mutex g_waitMutex;       // one wait at a time on the wait context
long g_waitContext = 0;       // hContext_WaitForSlotEvent, kept for the life of the process

bool Cancelled(uint64_t generation)
{
    return g_generation.load() != generation;
}

// A change of the token manager's key list that the table has not followed
// yet: the slot of the first key that went (detached now) or came (attached
// now). Keys that cannot be attached are left for later rounds.
bool Reconcile(uint64_t generation, CK_SLOT_ID* changed)
{
    CLock_SlotList lock;
    if (Cancelled(generation)) return false;
    unsigned long list[CSlot::kMaxListedKeys] = {};
    unsigned long count = 0;
    if (CSlot::ListTokens(list, &count) != CKR_OK) return false;
    for (CK_SLOT_ID id = 1; id <= CSlot::kSlotCount; ++id) {
        CSlot* slot = CSlot::GetSlot(id);
        if (!slot->TokenPresent()) continue;
        bool stillThere = false;
        for (unsigned long i = 0; i < count && !stillThere; ++i) stillThere = CSlot::GetSlotByNDTokenID(list[i]) == slot;
        if (!stillThere) {
            CSlot::RemoveToken(slot);
            *changed = id;
            return true;
        }
    }
    for (unsigned long i = 0; i < count; ++i) {
        if (CSlot::GetSlotByNDTokenID(list[i])) continue;
        CSlot* attached = nullptr;
        if (CSlot::AddToken(list[i], &attached) == CKR_OK) {
            *changed = attached->ID();
            return true;
        }
    }
    return false;
}

}  // namespace

uint64_t CSlot::Generation()
{
    return g_generation.load();
}

void CSlot::NextGeneration()
{
    {
        std::lock_guard<std::mutex> lock(g_pauseMutex);
        ++g_generation;
    }
    g_pauseWake.notify_all();
}

bool CSlot::PauseBeforeWait(unsigned ms, uint64_t generation)
{
    std::unique_lock<std::mutex> lock(g_pauseMutex);
    return !g_pauseWake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return Cancelled(generation); });
}

void CSlot::CancelWaitForSlotEvent()
{
    NextGeneration();
    // A round in the token manager returns within its poll; this ends a
    // blocking wait of its own as well.
    if (g_waitContext) keycore::NDCancelWaitForDevEvent(g_waitContext);
}

CK_RV CSlot::WaitForSlotEvent(bool block, CK_SLOT_ID* pSlot, uint64_t generation)
{
    std::lock_guard<std::mutex> one(g_waitMutex);
    if (Cancelled(generation)) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!g_waitContext) {
        if (CK_RV rv = keycore::NDEstablishContext(&g_waitContext)) {
            g_waitContext = 0;
            return rv;
        }
    }
    for (;;) {
        CK_SLOT_ID changed = 0;
        if (Reconcile(generation, &changed)) {
            *pSlot = changed;
            return CKR_OK;
        }
        unsigned long tokenID = 0;
        const unsigned long event = keycore::NDWaitForDevEvent(g_waitContext, &tokenID, 0);
        if (Cancelled(generation)) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (event == kKeyInserted) {
            CLock_SlotList lock;
            if (Cancelled(generation)) return CKR_CRYPTOKI_NOT_INITIALIZED;
            if (!GetSlotByNDTokenID(tokenID)) {
                CSlot* attached = nullptr;
                if (CK_RV rv = AddToken(tokenID, &attached)) return rv;
                *pSlot = attached->ID();
                return CKR_OK;
            }
        } else if (event == kKeyRemoved) {
            CLock_SlotList lock;
            if (Cancelled(generation)) return CKR_CRYPTOKI_NOT_INITIALIZED;
            if (CSlot* slot = GetSlotByNDTokenID(tokenID)) {
                RemoveToken(slot);
                *pSlot = slot->ID();
                return CKR_OK;
            }
        } else if (event != kNoEvent) {
            return event;  // the token manager's failure
        }
        if (!block) return CKR_NO_EVENT;
    }
}

}  // namespace p11
