// bench_support.h - what the token manager's benchmarks share: timing, the
// command line, start-up of the token manager, the user PIN in the PIN cache
// and the APDU trace.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "vkey/control/control_client.h"

namespace keycore_bench {

using Clock = std::chrono::steady_clock;

// Microseconds since `since`.
double Micros(Clock::time_point since);
// The median of the samples (0 without any).
double Median(std::vector<double> v);

struct BenchArgs {
    std::string reader;
    std::string controlSocket;
    int rounds = 50;
};
// READER CONTROL_SOCKET [--rounds N]; false (usage printed) when too few.
// --help prints the usage and ends the program with status 0 at once.
bool ParseArgs(int argc, char** argv, BenchArgs& args);

// Starts the token manager from the build's library folder and establishes
// a context; false (message printed) when it did not start.
bool StartTokenManager(long* ctx);

// The user PIN verified with the package's default PIN from libaux and kept
// in the PIN cache: QXVerifyPIN's result, CKR_GENERAL_ERROR without a PIN.
unsigned long CacheDefaultUserPIN(long h);

// With KEYCORE_BENCH_TRACE set: each logged command's header and the length
// of its answer, on standard error.
void TraceApdus(const std::vector<vkey::LoggedApdu>& log);

}  // namespace keycore_bench
