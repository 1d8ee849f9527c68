// open_verify.cpp - what opening a key and verifying the user PIN from the
// PIN cache cost through the token manager, with the token server's data
// cache on and off: APDUs sent against the fewest the protocol needs, and
// the time against the sum of those APDUs' round trips, side by side.
//
//   keycore_bench_open READER CONTROL_SOCKET [--rounds N]
// (run by keycore/bench/run_bench.sh, which brings up its own stack)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "KeyCoreGlobals.h"
#include "bench_support.h"
#include "commands/DeviceCommands.h"
#include "keycore_api.h"
#include "keycore/tests/support/StackKeys.h"
#include "slot_info.h"
#include "qx_binding.h"
#include "vkey/control/control_client.h"

namespace {

using keycore_bench::Clock;
using keycore_bench::Median;
using keycore_bench::Micros;

struct Figures {
    double apdusPerRound = 0;
    double micros = 0;
    double openMicros = 0, verifyMicros = 0, closeMicros = 0;
    bool verified = true;
};

// Open, make the application current, verify the user PIN from the cache, close.
Figures Measure(long ctx, unsigned long token, vkey::ControlClient& ctl, int rounds)
{
    Figures f;
    std::vector<double> samples, opens, verifies, closes;
    ctl.clearApduLog();
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        long h = 0;
        if (NDOpen(ctx, token, &h) != 0) {
            fprintf(stderr, "NDOpen failed\n");
            exit(1);
        }
        opens.push_back(Micros(start));
        auto verifyStart = Clock::now();
        unsigned long remain = 0;
        if (QXExternAuth(h, 0x4D01) != 0 || QXVerifyPIN(h, ROLE_USER, nullptr, 0, &remain, 1) != 0)
            f.verified = false;
        verifies.push_back(Micros(verifyStart));
        auto closeStart = Clock::now();
        NDClose(h);
        closes.push_back(Micros(closeStart));
        samples.push_back(Micros(start));
    }
    auto log = ctl.apduLog();
    f.apdusPerRound = static_cast<double>(log.size()) / rounds;
    keycore_bench::TraceApdus(log);
    f.micros = Median(samples);
    f.openMicros = Median(opens);
    f.verifyMicros = Median(verifies);
    f.closeMicros = Median(closes);
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    keycore_bench::BenchArgs args;
    if (!keycore_bench::ParseArgs(argc, argv, args)) return 2;
    const int rounds = args.rounds;
    const std::string& reader = args.reader;
    vkey::ControlClient ctl(args.controlSocket);
    ctl.factoryReset();
    ctl.request("mkapp 4D01 - 12345678");

    long ctx = 0;
    if (!keycore_bench::StartTokenManager(&ctx)) return 1;
    const unsigned long token = keycore_test::TokenOfReader(ctx, reader);
    if (!token) {
        fprintf(stderr, "no key on reader %s\n", reader.c_str());
        return 1;
    }

    // One APDU's round trip through the whole road (GET CHALLENGE, 8 bytes).
    long h = 0;
    NDOpen(ctx, token, &h);
    const double roundTrip = keycore_bench::RoundTrip(h, {0x00, 0x84, 0x00, 0x00, 0x08}, 200);
    // Put the user PIN into the PIN cache once: a verification with the PIN.
    const bool cached = QXExternAuth(h, 0x4D01) == 0 && keycore_bench::CacheDefaultUserPIN(h) == 0;
    NDClose(h);

    QuillVelaConfig on = *g_pConfig, off = *g_pConfig;
    on.dwServerDataCache = 1;
    off.dwServerDataCache = 0;
    const QuillVelaConfig* saved = g_pConfig;

    // The fewest APDUs: opening needs the ATR, the device information and the
    // serial number unless all three come from the data cache; the
    // application is current already (the token server remembers it) and
    // this key family needs no external authentication; verification needs
    // GET CHALLENGE and VERIFY.
    struct Row {
        const char* name;
        const QuillVelaConfig* config;
        int fewest;
    } rows[] = {{"data cache on ", &on, 0 + 2}, {"data cache off", &off, 3 + 2}};

    printf("open + QXExternAuth(4D01) + verify the user PIN from the PIN cache + close, %d rounds each\n", rounds);
    printf("one APDU round trip (GET CHALLENGE through NDTransmit): %.0f us (median of 200)\n", roundTrip);
    if (!cached) printf("note: the user PIN could not be put into the PIN cache; verification figures are not valid\n");
    printf("%-15s %12s %8s %14s %18s %8s   %s\n", "", "APDUs/round", "fewest", "time us (p50)",
           "fewest x round trip", "ratio", "open / verify / close us (p50)");
    for (const Row& r : rows) {
        g_pConfig = r.config;
        Measure(ctx, token, ctl, 3);  // warm the caches
        Figures f = Measure(ctx, token, ctl, rounds);
        double base = r.fewest * roundTrip;
        printf("%-15s %12.1f %8d %14.0f %18.0f %8.2f   %.0f / %.0f / %.0f%s\n", r.name, f.apdusPerRound, r.fewest,
               f.micros, base, base > 0 ? f.micros / base : 0.0, f.openMicros, f.verifyMicros, f.closeMicros,
               f.verified ? "" : "  (verification failed)");
    }
    g_pConfig = saved;
    NDReleaseContext(ctx);
    return 0;
}
