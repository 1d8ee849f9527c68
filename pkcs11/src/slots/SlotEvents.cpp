// SlotEvents.cpp - C_WaitForSlotEvent's side of the slot table: a key that
// came or went is attached or detached and its slot reported.
//
// A wait first polls the token manager's device events once (which also
// starts the token manager's memory of the keys afresh after a pause), then
// compares the table with the token manager's list of keys (so that a change
// made while nobody waited is reported too). A blocking wait then waits in
// the token manager, which polls the token server without writing a log
// line, until a key comes or goes; it never reports "no event". C_Finalize
// on another thread ends it: the library's generation moves on, the token
// manager's wait is cancelled, and the wait answers
// CKR_CRYPTOKI_NOT_INITIALIZED.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "binding/KeyCore.h"
#include "common/Locks.h"
#include "slots/Slot.h"

namespace p11 {

namespace {

// How often C_Finalize asks the token manager again to end a running wait
// (a cancel that comes before the wait has begun is not kept by it).
constexpr auto kCancelRepeat = std::chrono::milliseconds(20);

std::atomic<uint64_t> g_generation{1};
std::mutex g_pauseMutex;              // guards the two conditions below
std::condition_variable g_pauseWake;  // the generation moved on
std::condition_variable g_waitLeft;   // the running wait has ended
bool g_waitRunning = false;           // g_pauseMutex
// One wait at a time on the wait context. Held for a whole wait, so a child
// forked while another thread of its parent waited would find it locked by a
// thread it does not have: the child takes a new one (the old one is left).
std::mutex* g_waitMutex = new std::mutex;
std::atomic<long> g_waitContext{0};   // hContext_WaitForSlotEvent, kept for the life of the process

bool Cancelled(uint64_t generation)
{
    return g_generation.load() != generation;
}

// Marks a wait as running for its scope.
class RunningWait {
public:
    RunningWait()
    {
        std::lock_guard<std::mutex> lock(g_pauseMutex);
        g_waitRunning = true;
    }
    ~RunningWait()
    {
        {
            std::lock_guard<std::mutex> lock(g_pauseMutex);
            g_waitRunning = false;
        }
        g_waitLeft.notify_all();
    }
    RunningWait(const RunningWait&) = delete;
    RunningWait& operator=(const RunningWait&) = delete;
};

// A change of the token manager's key list that the table has not followed
// yet: the slot of the first key that went (detached now) or came (attached
// now). Keys that cannot be attached are left for later.
bool Reconcile(uint64_t generation, CK_SLOT_ID* changed)
{
    if (Cancelled(generation)) return false;
    unsigned long list[CSlot::kMaxListedKeys] = {};
    unsigned long count = 0;
    if (CSlot::ListTokens(list, &count) != CKR_OK) return false;
    long gone = 0;
    std::vector<unsigned long> come;
    {
        CLock_SlotList lock;
        if (Cancelled(generation)) return false;
        for (CK_SLOT_ID id = 1; id <= CSlot::kSlotCount && !*changed; ++id) {
            CSlot* slot = CSlot::GetSlot(id);
            if (!slot->TokenPresent()) continue;
            bool stillThere = false;
            for (unsigned long i = 0; i < count && !stillThere; ++i)
                stillThere = CSlot::GetSlotByNDTokenID(list[i]) == slot;
            if (!stillThere) {
                gone = CSlot::Detach(slot);
                *changed = id;
            }
        }
        if (!*changed)
            for (unsigned long i = 0; i < count; ++i)
                if (!CSlot::GetSlotByNDTokenID(list[i])) come.push_back(list[i]);
    }
    if (*changed) {
        if (gone) CSlot::CloseDevices({gone});
        return true;
    }
    for (unsigned long tokenID : come) {
        CSlot* attached = nullptr;
        if (CSlot::AddToken(tokenID, &attached) == CKR_OK) {
            *changed = attached->ID();
            return true;
        }
    }
    return false;
}

// Follows one event of the token manager: the slot that changed (0: none,
// e.g. a key another thread has attached already), or a failure.
CK_RV ApplyEvent(unsigned long event, unsigned long tokenID, CK_SLOT_ID* changed)
{
    if (event == KCE_INSERTED) {
        if (CSlot::GetSlotByNDTokenID(tokenID)) return CKR_OK;
        CSlot* attached = nullptr;
        if (CK_RV rv = CSlot::AddToken(tokenID, &attached)) return rv;
        *changed = attached->ID();
        return CKR_OK;
    }
    if (event == KCE_REMOVED) {
        long gone = 0;
        {
            CLock_SlotList lock;
            if (CSlot* slot = CSlot::GetSlotByNDTokenID(tokenID)) {
                gone = CSlot::Detach(slot);
                *changed = slot->ID();
            }
        }
        if (gone) CSlot::CloseDevices({gone});
        return CKR_OK;
    }
    if (event == KCE_NO_EVENT || event == KCE_CANCELLED) return CKR_OK;
    return event;  // the token manager's failure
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
    // The token manager keeps no cancel that comes before its wait has
    // begun: ask again until the running wait has left.
    std::unique_lock<std::mutex> lock(g_pauseMutex);
    while (g_waitRunning) {
        const long context = g_waitContext.load();
        lock.unlock();
        if (context) keycore::NDCancelWaitForDevEvent(context);
        lock.lock();
        g_waitLeft.wait_for(lock, kCancelRepeat, [] { return !g_waitRunning; });
    }
}

void CSlot::ForgetParentWait()
{
    g_waitMutex = new std::mutex;
    {
        std::lock_guard<std::mutex> lock(g_pauseMutex);
        g_waitRunning = false;  // the parent's waiting thread is not in this process
    }
    NextGeneration();
    if (const long context = g_waitContext.exchange(0)) keycore::NDReleaseContext(context);
}

CK_RV CSlot::WaitForSlotEvent(bool block, CK_SLOT_ID* pSlot, uint64_t generation)
{
    std::lock_guard<std::mutex> one(*g_waitMutex);
    RunningWait running;
    if (Cancelled(generation)) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!g_waitContext.load()) {
        long context = 0;
        if (CK_RV rv = keycore::NDEstablishContext(&context)) return rv;
        g_waitContext = context;
    }
    const long context = g_waitContext.load();
    unsigned long tokenID = 0;
    unsigned long event = keycore::NDWaitForDevEvent(context, &tokenID, 0);
    for (;;) {
        if (Cancelled(generation)) return CKR_CRYPTOKI_NOT_INITIALIZED;
        CK_SLOT_ID changed = 0;
        if (CK_RV rv = ApplyEvent(event, tokenID, &changed)) return rv;
        if (!changed) Reconcile(generation, &changed);
        if (Cancelled(generation)) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (changed) {
            *pSlot = changed;
            return CKR_OK;
        }
        if (!block) return CKR_NO_EVENT;
        tokenID = 0;
        event = keycore::NDWaitForDevEvent(context, &tokenID, 1);
    }
}

}  // namespace p11
