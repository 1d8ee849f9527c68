// sign_bench.cpp - what one signature costs through the token manager's
// QXAsymSign with the user PIN in the token server's PIN cache, for SM2 (SM3
// over the message with the signer's Z) and RSA-2048 (SHA-256, PKCS#1 v1.5),
// with the token server's data cache on and off: per signature the APDUs
// (against the fewest the protocol needs), the other requests to the token
// server and the log lines, and the time against the sum of its APDUs' bare
// round trips through the token server (QXK_TransmitAPDU).
//
//   keycore_bench_sign READER CONTROL_SOCKET [--rounds N]
// (run by keycore/bench/run_bench.sh, which brings up its own stack)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/KeyCoreGlobals.h"
#include "keycore/tests/support/StackKeys.h"
#include "keycore_api.h"
#include "op_profile.h"
#include "qx_app_files.h"
#include "qx_binding.h"
#include "slot_info.h"
#include "vkey/control/control_client.h"

namespace {

constexpr unsigned long kSM2FID = 0x11, kRSAFID = 0x13;
constexpr char kMessage[] = "transfer 1000.00 CNY to account 6222 0000 1234 5678";

struct Algorithm {
    const char* name;
    QXA_HashAID hash;
    QXA_AsymAID alg;
    unsigned long fid;
    unsigned long signatureLen;
    // The fewest APDUs: GET CHALLENGE and VERIFY (the PIN from the cache),
    // the signing command; SM2's Z needs the public key, which only the data
    // cache can spare the key from sending.
    int fewestCacheOn, fewestCacheOff;
    double aim;  // the ratio to the bare round trips aimed at (0: none)
};

std::string CommandMix(const std::vector<vkey::LoggedApdu>& log, int rounds)
{
    std::vector<std::pair<std::string, int>> counts;
    for (const auto& apdu : log) {
        char head[8] = {};
        for (size_t i = 0; i < apdu.command.size() && i < 3; ++i) snprintf(head + 2 * i, 3, "%02x", apdu.command[i]);
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == head; });
        if (it == counts.end()) counts.emplace_back(head, 1);
        else ++it->second;
    }
    std::string mix;
    for (const auto& c : counts) {
        char item[32];
        snprintf(item, sizeof item, "%s%gx %s", mix.empty() ? "" : " ", static_cast<double>(c.second) / rounds,
                 c.first.c_str());
        mix += item;
    }
    return mix;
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
    // The default user PIN, marked changed, so that signing asks for no change.
    ctl.request("mkapp 4D01 - 12345678 6 1");

    long ctx = 0;
    if (!keycore_bench::StartTokenManager(&ctx)) return 1;
    const unsigned long token = keycore_test::TokenOfReader(ctx, reader);
    long h = 0;
    // The key was reset behind the token server's back, which may still take
    // the application for current: select it on the key first.
    unsigned char select[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x4D, 0x01}, answer[KEYCORE_MAX_RESPONSE_DATA];
    unsigned long answerLen = 0;
    if (!token || NDOpen(ctx, token, &h) != 0 || NDTransmit(h, select, sizeof select, answer, &answerLen) != 0x9000 ||
        QXExternAuth(h, QX_DEFAULT_APP_FID) != 0) {
        fprintf(stderr, "no key on reader %s\n", reader.c_str());
        return 1;
    }
    // The user PIN verified once with the PIN: from then on it comes from the PIN cache.
    unsigned long remain = 0;
    const unsigned long verified = keycore_bench::CacheDefaultUserPIN(h);
    if (verified != 0) {
        fprintf(stderr, "the user PIN could not be verified and cached (0x%lx)\n", verified);
        return 1;
    }

    Algorithm algorithms[] = {
        {"SM2/SM3", QXA_HASH_SM3, QXA_ASYM_SM2, kSM2FID, 64, 3, 4, 1.45},
        {"RSA-2048/SHA-256", QXA_HASH_SHA256, QXA_ASYM_RSA2048, kRSAFID, 256, 3, 3, 0},
    };
    for (Algorithm& a : algorithms) {
        // The key pairs straight from the key: generation through the token
        // manager opens a prompt session, and no prompt service runs here.
        const bool sm2 = a.alg == QXA_ASYM_SM2;
        unsigned char generate[] = {0x80, static_cast<unsigned char>(sm2 ? 0x4E : 0xCE),
                                    static_cast<unsigned char>(sm2 ? 0x00 : 0x01), static_cast<unsigned char>(a.fid),
                                    0x00};
        answerLen = 0;
        const unsigned long sw = NDTransmit(h, generate, sizeof generate, answer, &answerLen);
        if (sw != 0x9000) {
            fprintf(stderr, "%s: key generation failed (0x%lx)\n", a.name, sw);
            return 1;
        }
    }

    // The PIN cache answers: from now on each signature verifies from it.
    if (QXVerifyPIN(h, ROLE_USER, nullptr, 0, &remain, 1) != 0) {
        fprintf(stderr, "the user PIN did not come from the PIN cache\n");
        return 1;
    }

    QuillVelaConfig on = *g_pConfig, off = *g_pConfig;
    on.dwServerDataCache = 1;
    off.dwServerDataCache = 0;
    const QuillVelaConfig* saved = g_pConfig;
    struct Row {
        const char* name;
        const QuillVelaConfig* config;
        bool cacheOn;
    } rows[] = {{"data cache on", &on, true}, {"data cache off", &off, false}};

    printf("QXAsymSign of a %zu-byte message with the user PIN from the PIN cache, %d signatures each\n",
           sizeof kMessage - 1, rounds);
    keycore_bench::PrintProfileHeader();
    std::vector<std::string> mix;
    for (const Algorithm& a : algorithms) {
        for (const Row& row : rows) {
            g_pConfig = row.config;
            auto sign = [&]() {
                unsigned char signature[512];
                unsigned long signatureLen = sizeof signature;
                const unsigned long r = QXAsymSign(h, a.hash, a.alg, CERT_USAGE_ANY, a.fid, SIGN_INPUT_MESSAGE,
                                                   reinterpret_cast<unsigned char*>(const_cast<char*>(kMessage)),
                                                   sizeof kMessage - 1, signature, &signatureLen);
                return r == 0 && signatureLen == a.signatureLen;
            };
            const keycore_bench::OperationFigures f = keycore_bench::ProfileOperation(h, ctl, sign, rounds);
            const std::string name = std::string(a.name) + ", " + row.name;
            keycore_bench::PrintProfileRow(name.c_str(), f, row.cacheOn ? a.fewestCacheOn : a.fewestCacheOff,
                                           a.aim);
            if (row.cacheOn) {
                ctl.clearApduLog();
                sign();
                mix.push_back(std::string(a.name) + ": " + CommandMix(ctl.apduLog(), 1));
            }
        }
    }
    keycore_bench::PrintProfileFooter();
    printf("commands of one signature (CLA INS P1, data cache on):\n");
    for (const std::string& m : mix) printf("  %s\n", m.c_str());
    g_pConfig = saved;
    NDClose(h);
    NDReleaseContext(ctx);
    return 0;
}
