// The order in which connections waiting for a held key get it. A
// connection that finds the key held joins the end of the queue; when the
// key is free again, only the connection at the head may take it, so every
// waiter gets the key in the order it asked and none starves. The server
// holds a waiting request (without the token lock) until the key may be
// its, for at most s_holdMillis; then it answers busy and the waiter keeps
// its place while its client asks again. A waiter that has not asked again
// for s_graceMillis, or whose connection ended, leaves the queue.
// MayTake, Remove and Notify are called under the token lock; the waits
// are not.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

class CKeyQueue {
public:
    using Clock = std::chrono::steady_clock;

    // How long the server holds a request for a held key before it answers
    // busy (below the time-outs with which clients retry a busy key).
    static unsigned long s_holdMillis;
    // How long a waiter keeps its place after a busy answer: its client
    // asks again after 100 ms.
    static unsigned long s_graceMillis;

    // Whether connID may take the key now; keyFree: no connection holds the
    // key's transaction. False: connID waits in the queue (joined at its end
    // when it was not in it yet).
    bool MayTake(unsigned long connID, bool keyFree);
    // The key became free, or may have: the head waiter is woken.
    void Notify();
    // The connection ended: it leaves the queue.
    void Remove(unsigned long connID);

    // Changes so far, to wait for the next one without missing it.
    uint64_t Version();
    // Waits until the version is no longer `seen`; false when `deadline`
    // came first.
    bool WaitForChange(uint64_t seen, Clock::time_point deadline);
    // The server answered connID busy: its place waits s_graceMillis for
    // its next request.
    void StopAsking(unsigned long connID);

    size_t Length();

private:
    struct Waiter {
        unsigned long connID;
        bool asking;                 // a request of it is held in the server
        Clock::time_point lastAsked;
    };
    // Under m_mutex.
    void DropGone(Clock::time_point now);
    void Changed();
    std::deque<Waiter>::iterator Find(unsigned long connID);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Waiter> m_waiters;  // in the order they asked
    uint64_t m_version = 0;
};
