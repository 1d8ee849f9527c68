// Pacing.cpp - the real clock, and the switch that tests use.
#include "Pacing.h"

#include <atomic>
#include <thread>

namespace qxkapi {

namespace {
CPacer g_realPacer;
std::atomic<CPacer*> g_pacer{&g_realPacer};
}  // namespace

PaceClock::time_point CPacer::Now()
{
    return PaceClock::now();
}

void CPacer::Sleep(std::chrono::milliseconds period)
{
    std::this_thread::sleep_for(period);
}

CPacer& Pacer()
{
    return *g_pacer.load(std::memory_order_acquire);
}

void SetPacer(CPacer* pacer)
{
    g_pacer.store(pacer ? pacer : &g_realPacer, std::memory_order_release);
}

}  // namespace qxkapi
