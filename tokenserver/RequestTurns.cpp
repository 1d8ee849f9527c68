// Requests for one key, one at a time, run by the thread whose turn it is.
#include "RequestTurns.h"

#include <sched.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

unsigned MicrosSince(Clock::time_point start)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    return us > 1000000 ? 1000000u : static_cast<unsigned>(us);
}

}  // namespace

// Runs a waiter's work and keeps the running average of how long works take
// (only the thread whose turn it is runs works, so nothing else writes it).
void CRequestTurns::Execute(Waiter& waiter)
{
    const Clock::time_point start = Clock::now();
    try {
        waiter.entry(waiter.work);
    } catch (...) {
        waiter.error = std::current_exception();
    }
    const unsigned recent = m_recentMicros.load(std::memory_order_relaxed);
    m_recentMicros.store((recent * 7 + MicrosSince(start)) / 8, std::memory_order_relaxed);
}

// Under m_mutex. The waiter may return (and its Waiter go) as soon as it
// sees done or lead, so it is signalled under the lock that it takes again
// before it returns.
void CRequestTurns::Signal(Waiter& waiter)
{
    if (waiter.sleeping)
        waiter.wake.notify_one();
}

// Watches for the end of the running request, for a short while; the
// CPU is given to others meanwhile.
void CRequestTurns::Watch(Waiter& self)
{
    const Clock::time_point start = Clock::now();
    unsigned rounds = 0;
    while (!self.done.load(std::memory_order_acquire) && !self.lead.load(std::memory_order_acquire)) {
        if (++rounds % 32 == 0 && MicrosSince(start) >= kWatchMicros)
            return;
        sched_yield();
    }
}

void CRequestTurns::Wait(Waiter& self, std::unique_lock<std::mutex>& lock)
{
    auto ended = [&self] { return self.done.load() || self.lead.load(); };
    for (;;) {
        if (ended())
            return;
        if (self.first && m_recentMicros.load(std::memory_order_relaxed) <= kWatchWhenUnderMicros) {
            lock.unlock();
            Watch(self);
            lock.lock();
            if (ended())
                return;
        }
        self.sleeping = true;
        self.wake.wait(lock, [&] { return ended() || (self.first && !self.sleeping); });
        self.sleeping = false;
        if (ended())
            return;
        // Made first in the queue while asleep: watch from now on.
    }
}

// Under m_mutex: the waiting thread whose request runs now (or next, when
// the running thread has not taken it yet) is told so by a thread whose own
// request is done, so the wake-up costs the thread running the requests
// nothing.
void CRequestTurns::WakeFirst()
{
    Waiter* first = m_current;
    if (!first || first->done.load()) {
        if (m_waiting.empty())
            return;
        first = m_waiting.front();
    }
    if (first->first)
        return;
    first->first = true;
    if (first->sleeping) {
        first->sleeping = false;
        first->wake.notify_one();
    }
}

void CRequestTurns::RunErased(Entry entry, void* work)
{
    Waiter self;
    self.entry = entry;
    self.work = work;

    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_running) {
        // Next after the running thread's own request: nobody else will wake it.
        self.first = m_waiting.empty() && !m_current;
        m_waiting.push_back(&self);
        Wait(self, lock);
        if (self.done.load()) {
            WakeFirst();
            lock.unlock();
            if (self.error)
                std::rethrow_exception(self.error);
            return;
        }
        // Handed the key: m_running stayed set for this thread.
    }
    m_running = true;
    lock.unlock();

    Execute(self);

    lock.lock();
    size_t served = 0;
    while (!m_waiting.empty() && served < kMaxRunForOthers) {
        Waiter* next = m_waiting.front();
        m_waiting.pop_front();
        m_current = next;
        lock.unlock();
        Execute(*next);
        lock.lock();
        ++served;
        ++m_runForOthers;
        next->done.store(true, std::memory_order_release);
        Signal(*next);
    }
    m_current = nullptr;
    if (m_waiting.empty()) {
        m_running = false;
    } else {
        Waiter* next = m_waiting.front();
        m_waiting.pop_front();
        ++m_handOvers;
        next->lead.store(true, std::memory_order_release);
        Signal(*next);
        WakeFirst();
    }
    lock.unlock();
    if (self.error)
        std::rethrow_exception(self.error);
}

unsigned long CRequestTurns::RunForOthers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runForOthers;
}

unsigned long CRequestTurns::HandOvers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handOvers;
}

size_t CRequestTurns::Waiting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.size();
}
