// bench_support.cpp - what the token manager's benchmarks share.
#include "bench_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/KeyCoreGlobals.h"
#include "keycore_api.h"
#include "qx_binding.h"

namespace keycore_bench {

double Micros(Clock::time_point since)
{
    // Converts to a floating-point count, so fractions survive: 1500 ns gives 1.5.
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

// Sorts its own copy, so the caller's samples keep their order. With an even number of samples it
// takes the upper of the middle two, not their mean: 1, 2, 3, 4 gives index 2, the value 3.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool ParseArgs(int argc, char** argv, BenchArgs& args)
{
    // Looks for help in every position before the count is checked, so --help works without the
    // two required arguments.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            printf("usage: %s READER CONTROL_SOCKET [--rounds N]\n"
                   "  READER: the key's reader name; CONTROL_SOCKET: its virtual key's control socket.\n"
                   "  Needs a running test stack; keycore/bench/run_bench.sh starts one and runs this.\n",
                   argv[0]);
            exit(0);
        }
    }
    if (argc < 3) {
        fprintf(stderr, "usage: %s READER CONTROL_SOCKET [--rounds N]\n", argv[0]);
        return false;
    }
    // The option is recognised only right after the two required arguments and with a value
    // following; otherwise args.rounds keeps the value it came with.
    if (argc >= 5 && strcmp(argv[3], "--rounds") == 0) args.rounds = atoi(argv[4]);
    args.reader = argv[1];
    args.controlSocket = argv[2];
    return true;
}

bool StartTokenManager(long* ctx)
{
    char folder[] = QX_LIB_DIR "/";
    KeyCoreStart(folder);
    // KeyCoreStart's outcome is judged by g_pConfig: while that is null, no context is requested.
    if (!g_pConfig || NDEstablishContext(ctx) != 0) {
        fprintf(stderr, "the token manager did not start\n");
        return false;
    }
    return true;
}

unsigned long CacheDefaultUserPIN(long h)
{
    unsigned char pin[64] = {};
    // Offers 63 of the 64 zeroed bytes, so a PIN within that length stays zero-terminated.
    unsigned long pinLen = sizeof(pin) - 1;
    unsigned long remain = 0;
    // Stays the result when the binding or the setting lookup fails, so a caller testing for 0
    // sees one failure for all causes.
    unsigned long verified = CKR_GENERAL_ERROR;
    if (BindAuxGetSetting() && AuxGetSetting(AUX_SECTION_SECRETS, AUX_KEY_DEFAULT_USER_PIN, pin, &pinLen) == 0)
        verified = QXVerifyPIN(h, ROLE_USER, pin, pinLen, &remain, 1);
    memset(pin, 0, sizeof(pin));
    return verified;
}

void TraceApdus(const std::vector<vkey::LoggedApdu>& log)
{
    // Only the variable's presence counts; even an empty value turns the trace on.
    if (!getenv("KEYCORE_BENCH_TRACE")) return;
    for (const auto& apdu : log) {
        // Stops after five bytes, the header and the length byte, so the data of a PIN command
        // isn't printed; a four-byte command prints just its four.
        for (size_t i = 0; i < apdu.command.size() && i < 5; ++i) fprintf(stderr, "%02x", apdu.command[i]);
        fprintf(stderr, " -> %zu bytes\n", apdu.response.size());
    }
}

}  // namespace keycore_bench
