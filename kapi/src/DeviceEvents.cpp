// Device-event wait: polls the device list every 200 ms and compares it with
// the IDs the process has already seen.
#include "DeviceEvents.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "Context.h"
#include "DeviceAccess.h"
#include "Pacing.h"
#include "QXKProtocol.h"

namespace qxkapi {

namespace {

using Clock = PaceClock;

constexpr size_t kMaxRememberedIDs = 32;
constexpr auto kMemoryLifetime = std::chrono::milliseconds(20000);
constexpr auto kPollPeriod = std::chrono::milliseconds(200);
constexpr auto kCancelPollStep = std::chrono::milliseconds(20);

// The IDs seen by the waits of this process, shared by all contexts.
// A wait holds the lock only while it compares and updates, never across an
// exchange or a sleep, so that concurrent waits each see a consistent list.
struct DevEventMemory {
    std::mutex lock;
    std::vector<unsigned long> ids;   // at most kMaxRememberedIDs, in the order seen
    bool stamped = false;             // false until the first wait returned
    Clock::time_point lastStamp;

    bool IsStale(Clock::time_point now) const { return !stamped || now - lastStamp > kMemoryLifetime; }
    void Stamp() { lastStamp = Pacer().Now(); stamped = true; }
};

DevEventMemory g_memory;

// Marks the context as waiting for as long as the wait runs.
class WaitMark {
public:
    explicit WaitMark(CContext& context) : m_context(context) { m_context.BeginWait(); }
    ~WaitMark() { m_context.EndWait(); }
    WaitMark(const WaitMark&) = delete;
    WaitMark& operator=(const WaitMark&) = delete;

private:
    CContext& m_context;
};

bool Contains(const std::vector<unsigned long>& list, unsigned long id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

// The current device list, cut to the IDs the memory can hold.
unsigned long PollDevList(CContext& context, const char* filter, std::vector<unsigned long>* ids)
{
    unsigned long r = GetDevListIDs(context, filter, ids);
    if (r == TSR_NO_TOKEN) {
        ids->clear();
        r = 0;
    }
    if (ids->size() > kMaxRememberedIDs)
        ids->resize(kMaxRememberedIDs);
    return r;
}

// Compares the polled list with the memory: one event, or 0 for no change.
unsigned long TakeEvent(const std::vector<unsigned long>& polled, unsigned long* pdwTokenID)
{
    std::lock_guard<std::mutex> guard(g_memory.lock);
    if (g_memory.ids.size() < kMaxRememberedIDs) {
        for (unsigned long id : polled) {
            if (!Contains(g_memory.ids, id)) {
                g_memory.ids.push_back(id);
                g_memory.Stamp();
                *pdwTokenID = id;
                return TSR_DEV_INSERTED;
            }
        }
    }
    for (auto it = g_memory.ids.begin(); it != g_memory.ids.end(); ++it) {
        if (!Contains(polled, *it)) {
            *pdwTokenID = *it;
            g_memory.ids.erase(it);
            g_memory.Stamp();
            return TSR_DEV_REMOVED;
        }
    }
    return 0;
}

}  // namespace

unsigned long WaitForDevEvent(CContext& context, const char* szFilter,
                              unsigned long* pdwTokenID, short wWait)
{
    WaitMark mark(context);

    bool stale;
    {
        std::lock_guard<std::mutex> guard(g_memory.lock);
        stale = g_memory.IsStale(Pacer().Now());
    }
    if (stale) {
        std::vector<unsigned long> start;
        const unsigned long r = PollDevList(context, szFilter, &start);
        if (r != 0)
            return r;
        std::lock_guard<std::mutex> guard(g_memory.lock);
        g_memory.ids = std::move(start);
    }

    for (;;) {
        std::vector<unsigned long> polled;
        unsigned long r = PollDevList(context, szFilter, &polled);
        if (r != 0)
            return r;
        r = TakeEvent(polled, pdwTokenID);
        if (r != 0)
            return r;
        Pacer().Sleep(kPollPeriod);
        if (wWait == 0 || context.IsCancelRequested())
            break;
    }

    {
        std::lock_guard<std::mutex> guard(g_memory.lock);
        g_memory.Stamp();
    }
    return wWait != 0 ? static_cast<unsigned long>(TSR_WAIT_CANCELLED) : 0ul;
}

void CancelWaitForDevEvent(CContext& context)
{
    context.RequestCancelWait();
    // A wait that starts after the request clears it; asking again on every
    // step makes sure the cancel cannot outlast such a wait.
    while (context.IsWaiting()) {
        Pacer().Sleep(kCancelPollStep);
        if (context.IsWaiting())
            context.RequestCancelWait();
    }
    Pacer().Sleep(kCancelPollStep);
}

}  // namespace qxkapi
