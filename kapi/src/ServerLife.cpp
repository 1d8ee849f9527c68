// ServerLife.cpp - the server lives met by this process.
#include "ServerLife.h"

#include <mutex>

namespace qxkapi {

namespace {

struct Lives {
    std::mutex lock;
    bool seen = false;
    pid_t lastPid = 0;
    std::uint64_t life = 0;
};

Lives& Met()
{
    static Lives lives;
    return lives;
}

}  // namespace

std::uint64_t ServerLifeOf(pid_t serverPid)
{
    Lives& met = Met();
    std::lock_guard<std::mutex> guard(met.lock);
    // An unknown pid leaves lastPid alone, so the next known pid is compared with the last known
    // one.
    if (serverPid == 0)
        return met.life;
    if (!met.seen) {
        met.seen = true;
        met.lastPid = serverPid;
    } else if (serverPid != met.lastPid) {
        // Only the last pid is kept: pids 100, 0, 200, 100 give lives 0, 0, 1, 2.
        ++met.life;
        met.lastPid = serverPid;
    }
    return met.life;
}

}  // namespace qxkapi
