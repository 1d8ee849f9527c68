// open_verify.cpp - what verifying the user PIN from the PIN cache costs
// through the token manager, alone and with opening and closing the key
// (the token server's data cache on and off): per operation the APDUs
// (against the fewest the protocol needs), the other requests to the token
// server and the log lines, and the time against the sum of its APDUs' bare
// round trips through the token server (QXK_TransmitAPDU).
//
//   keycore_bench_open READER CONTROL_SOCKET [--rounds N]
// (run by keycore/bench/run_bench.sh, which brings up its own stack)
#include <stdio.h>

#include <functional>
#include <string>

#include "bench_support.h"
#include "core/KeyCoreGlobals.h"
#include "keycore/tests/support/StackKeys.h"
#include "keycore_api.h"
#include "op_profile.h"
#include "qx_app_files.h"
#include "qx_binding.h"
#include "slot_info.h"
#include "vkey/control/control_client.h"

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
    long h = 0;
    if (!token || NDOpen(ctx, token, &h) != 0) {
        fprintf(stderr, "no key on reader %s\n", reader.c_str());
        return 1;
    }
    // Put the user PIN into the PIN cache once: a verification with the PIN.
    if (QXExternAuth(h, QX_DEFAULT_APP_FID) != 0 || keycore_bench::CacheDefaultUserPIN(h) != 0) {
        fprintf(stderr, "the user PIN could not be verified and cached\n");
        return 1;
    }

    QuillVelaConfig on = *g_pConfig, off = *g_pConfig;
    on.dwServerDataCache = 1;
    off.dwServerDataCache = 0;
    const QuillVelaConfig* saved = g_pConfig;

    auto verify = [&]() {
        unsigned long remain = 0;
        return QXVerifyPIN(h, ROLE_USER, nullptr, 0, &remain, 1) == 0;
    };
    auto openVerifyClose = [&]() {
        long opened = 0;
        if (NDOpen(ctx, token, &opened) != 0) return false;
        unsigned long remain = 0;
        const bool ok = QXExternAuth(opened, QX_DEFAULT_APP_FID) == 0 && QXVerifyPIN(opened, ROLE_USER, nullptr, 0, &remain, 1) == 0;
        NDClose(opened);
        return ok;
    };
    // The fewest APDUs: verification needs GET CHALLENGE and VERIFY; opening
    // needs the ATR, the device information and the serial number unless all
    // three come from the data cache; the application is current already (the
    // token server remembers it) and this key family needs no external
    // authentication.
    struct Row {
        const char* name;
        const QuillVelaConfig* config;
        const std::function<bool()>* op;
        int fewest;
        double aim;
    } rows[] = {{"verify from the PIN cache", &on, nullptr, 2, 2.0},
                {"open+auth+verify+close, cache on", &on, nullptr, 0 + 2, 0},
                {"open+auth+verify+close, cache off", &off, nullptr, 3 + 2, 0}};
    const std::function<bool()> verifyOp = verify, openOp = openVerifyClose;
    rows[0].op = &verifyOp;
    rows[1].op = rows[2].op = &openOp;

    printf("the user PIN verified from the PIN cache (QXVerifyPIN), alone and with NDOpen, QXExternAuth(4D01)\n"
           "and NDClose around it (data cache: the token server's), %d rounds each\n", rounds);
    keycore_bench::PrintProfileHeader();
    for (const Row& r : rows) {
        g_pConfig = r.config;
        const keycore_bench::OperationFigures f = keycore_bench::ProfileOperation(h, ctl, *r.op, rounds);
        keycore_bench::PrintProfileRow(r.name, f, r.fewest, r.aim);
    }
    keycore_bench::PrintProfileFooter();
    g_pConfig = saved;
    NDClose(h);
    NDReleaseContext(ctx);
    return 0;
}
