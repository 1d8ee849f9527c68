// DeviceTurns.h - the order in which the threads of this process take a
// device's transaction. Threads that use one token-manager device (one
// connection to the token server) get it in the order they asked, one at a
// time: a ticket each, served in turn. Without it, threads of one process
// nest their transactions in the connection's one transaction, which then
// never ends while any of them works, and the token server cannot give the
// key to another process in its turn; and the threads among themselves
// win by chance.
//
// A turn is the thread's: the thread that holds it may take it again (an
// implementation that calls another, a call inside SKF_LockDev), and it is
// given up when every take has been released. SKF_LockDev holds one across
// calls until SKF_UnlockDev, which may come from another thread.
#ifndef SKF_DEVICE_TURNS_H
#define SKF_DEVICE_TURNS_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace skf {

class DeviceTurn {
public:
    // Waits until it is the calling thread's turn (at once when it holds it).
    void Take();
    // Releases one take; the turn goes to the next ticket after the last.
    void Release();

private:
    std::mutex m_mutex;
    std::condition_variable m_served;
    std::uint64_t m_nextTicket = 0;
    std::uint64_t m_serving = 0;
    std::thread::id m_holder;
    int m_takes = 0;
};

// The turn of the token manager's device `hDev` (one per device for as long
// as it is open; ForgetTurn when it is closed).
std::shared_ptr<DeviceTurn> TurnOf(long hDev);
void ForgetTurn(long hDev);

// Holds the calling thread's turn of a device for a scope.
class ScopedTurn {
public:
    explicit ScopedTurn(long hDev) : m_turn(TurnOf(hDev)) { m_turn->Take(); }
    ~ScopedTurn() { m_turn->Release(); }
    ScopedTurn(const ScopedTurn&) = delete;
    ScopedTurn& operator=(const ScopedTurn&) = delete;

private:
    std::shared_ptr<DeviceTurn> m_turn;
};

}  // namespace skf

#endif  // SKF_DEVICE_TURNS_H
