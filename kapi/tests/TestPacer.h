// Pacers for the tests: the library's waits on virtual time (nothing
// sleeps, every wait is recorded), or on real time with the waits counted.
// Each puts itself in place for its lifetime.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Pacing.h"

// Replaces the library's pacer for the object's lifetime, either with a clock that moves only when
// someone sleeps or with real waits that are counted. Both register themselves on construction and
// clear the pacer on destruction, so two must not overlap.
class VirtualPacer : public qxkapi::CPacer {
public:
    VirtualPacer() { qxkapi::SetPacer(this); }
    ~VirtualPacer() override { qxkapi::SetPacer(nullptr); }
    VirtualPacer(const VirtualPacer&) = delete;
    VirtualPacer& operator=(const VirtualPacer&) = delete;

    qxkapi::PaceClock::time_point Now() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Three sleeps of 100 ms move this on by exactly 300 ms, however long they really took.
        return m_start + m_elapsed;
    }
    void Sleep(std::chrono::milliseconds period) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_elapsed += period;
            m_sleeps.push_back(period);
        }
        // Outside the lock, so that other threads get a turn although no real time is spent
        // waiting.
        std::this_thread::yield();
    }
    std::vector<std::chrono::milliseconds> Sleeps()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sleeps;
    }
    void Forget()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Clears only the record; the virtual clock keeps its time.
        m_sleeps.clear();
    }

private:
    std::mutex m_lock;
    const qxkapi::PaceClock::time_point m_start = qxkapi::PaceClock::now();
    std::chrono::milliseconds m_elapsed{0};
    std::vector<std::chrono::milliseconds> m_sleeps;
};

class CountingPacer : public qxkapi::CPacer {
public:
    CountingPacer() { qxkapi::SetPacer(this); }
    ~CountingPacer() override { qxkapi::SetPacer(nullptr); }
    CountingPacer(const CountingPacer&) = delete;
    CountingPacer& operator=(const CountingPacer&) = delete;

    void Sleep(std::chrono::milliseconds period) override
    {
        // Counted before the wait, so Count includes a sleep still in progress.
        ++m_count;
        CPacer::Sleep(period);
    }
    int Count() const { return m_count.load(); }

private:
    std::atomic<int> m_count{0};
};
