// Pacing.h - the library's clock and sleeps. Every wait of the library
// (busy retry, connect attempts, device-event polls, cancel) goes through
// one pacer, so that tests can run the loops on virtual time and count
// the attempts instead of timing them.
#pragma once

#include <chrono>

namespace qxkapi {

using PaceClock = std::chrono::steady_clock;

class CPacer {
public:
    virtual ~CPacer() = default;
    virtual PaceClock::time_point Now();
    virtual void Sleep(std::chrono::milliseconds period);
};

// The pacer in use: the real clock unless a test put its own in place.
CPacer& Pacer();

// Test hook, not exported from the library: makes `pacer` the pacer in use
// (null: the real clock again). The pacer must outlive every call that
// may still use it.
void SetPacer(CPacer* pacer);

}  // namespace qxkapi
