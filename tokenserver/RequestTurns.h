// The turns that the requests for one key take. Requests for a key run one
// at a time, in the order they came. The thread that finds the key free runs
// its own request and then those that queued up meanwhile, each on behalf of
// its waiting thread, before it gives the key up: under load the next
// exchange starts at once, instead of after a waiting thread has been woken
// and scheduled. The waiting thread whose request runs, woken by the one
// before it, watches for the end of its request without sleeping when the
// key's exchanges are short, so that the thread running them does not pay
// for a wake-up between two exchanges either.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>

class CRequestTurns {
public:
    // How many queued requests a thread runs for others before it hands the
    // key to the oldest waiting thread, whose own client waits meanwhile.
    static constexpr size_t kMaxRunForOthers = 16;
    // A waiting thread watches without sleeping only while the key's recent
    // requests took at most this long, and for at most kWatchMicros.
    static constexpr unsigned kWatchWhenUnderMicros = 500;
    static constexpr unsigned kWatchMicros = 1000;

    CRequestTurns() = default;
    CRequestTurns(const CRequestTurns&) = delete;
    CRequestTurns& operator=(const CRequestTurns&) = delete;

    // Runs work() in this key's turn and returns when it has run, on this
    // thread or on the thread whose turn it was. What work throws comes out
    // here, on the calling thread. Must not be called from inside a work of
    // the same key.
    template <typename Work>
    void Run(Work& work)
    {
        RunErased(&Call<Work>, &work);
    }

    // Requests run for another thread so far.
    unsigned long RunForOthers();
    // Times the key was handed to a waiting thread after kMaxRunForOthers.
    unsigned long HandOvers();
    // Requests waiting for their turn now.
    size_t Waiting();

private:
    using Entry = void (*)(void*);

    // A waiting request; lives on its thread's stack until it returns.
    struct Waiter {
        Entry entry = nullptr;
        void* work = nullptr;
        std::exception_ptr error;
        std::atomic<bool> done{false};  // its work has run
        std::atomic<bool> lead{false};  // handed the key: runs its own work and the queue
        bool first = false;             // runs now or next: may watch instead of sleeping
        bool sleeping = false;          // waits on `wake`
        std::condition_variable wake;
    };

    template <typename Work>
    static void Call(void* work)
    {
        (*static_cast<Work*>(work))();
    }

    void RunErased(Entry entry, void* work);
    void Wait(Waiter& self, std::unique_lock<std::mutex>& lock);
    void Watch(Waiter& self);
    void WakeFirst();
    void Execute(Waiter& waiter);
    static void Signal(Waiter& waiter);

    std::mutex m_mutex;              // guards the members below, never held while a work runs
    bool m_running = false;          // a thread runs the key's requests
    std::deque<Waiter*> m_waiting;   // oldest first
    Waiter* m_current = nullptr;     // the waiting request whose work runs now (none: the running thread's own)
    unsigned long m_runForOthers = 0;
    unsigned long m_handOvers = 0;
    std::atomic<unsigned> m_recentMicros{0};  // running average of a request's time
};
