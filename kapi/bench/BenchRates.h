// Rates for the benchmark programs of every folder: the clock, and how many
// times a second an operation runs. Header only, so that a benchmark that
// reaches the key through a provider it opens with dlopen links nothing more.
#pragma once

#include <chrono>
#include <functional>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double MicrosSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Runs op until `seconds` are spent (and at least twice); calls per second,
// or -1 as soon as op fails.
inline double PerSecond(double seconds, const std::function<bool()>& op)
{
    const auto start = Clock::now();
    long n = 0;
    double elapsed = 0;
    do {
        if (!op()) return -1;
        ++n;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds || n < 2);
    return n / elapsed;
}

}  // namespace bench
