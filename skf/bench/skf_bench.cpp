// skf_bench - the SKF provider's throughput, printed side by side with its
// baselines: SM2 and RSA-2048 signatures per second on one key through SKF
// (user PIN cached after one verification) against the floor of one SKF
// call that reaches the key (SKF_GenRandom of 8 bytes); SM3 and SM4 in
// software through SKF against OpenSSL alone, in MiB/s.
//
//   printf '%s\n%s\n' "$OLD_PIN" "$NEW_PIN" | skf_bench [SECONDS_PER_FIGURE]
//
// The key's user PIN is changed from OLD_PIN to NEW_PIN (SKF_ChangePIN) and
// then verified through the prompt service, which the run script scripts.
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BenchRates.h"
#include "SkfLibrary.h"
#include "bench_key.h"

using namespace qxskf_tools;
using bench::Clock;
using namespace skf_bench;

namespace {

// Length in seconds of each calls-per-second figure; main replaces it from the first argument
// before anything is measured. The MiB/s figures ignore it, because they run a fixed amount of
// data.
double g_seconds = 2.0;

// Runs op until the time is spent (at least twice); calls per second.
double PerSecond(const std::function<bool()>& op)
{
    return bench::PerSecond(g_seconds, op);
}

// MiB/s of op over `mib` MiB in 1 MiB calls.
double MibPerSecond(size_t mib, const std::function<bool(const unsigned char*, size_t)>& op,
                    const std::vector<unsigned char>& chunk)
{
    // Here the work is fixed and the time is measured: 64 calls in 0.5 s give 128 MiB/s. The loop
    // counts calls, not bytes, so the result is in MiB only while chunk holds exactly 1 MiB. A
    // failed call gives -1, which Row takes as no baseline when it arrives in base.
    const auto start = Clock::now();
    for (size_t i = 0; i < mib; ++i)
        if (!op(chunk.data(), chunk.size())) return -1;
    return mib / std::chrono::duration<double>(Clock::now() - start).count();
}

// A base of 0 or less ends the row after the SKF column, which also avoids the division. The ratio
// is SKF over baseline, so 500 against 2000 prints 0.25.
void Row(const char* what, double skf, const char* unit, double base, const char* baseName)
{
    if (base > 0)
        std::printf("  %-34s %10.1f %-6s %10.1f %-6s (%s) ratio %.2f\n", what, skf, unit, base, unit, baseName,
                    skf / base);
    else
        std::printf("  %-34s %10.1f %-6s\n", what, skf, unit);
}

int Fail(const char* what, ULONG rv)
{
    std::fprintf(stderr, "skf_bench: %s failed (0x%08x)\n", what, static_cast<unsigned>(rv));
    return 1;
}

// Takes only a step that has failed, since failedCall is null after success and goes straight to
// %s.
int Fail(const Step& step)
{
    return Fail(step.failedCall, step.rv);
}

}  // namespace

const char kUsage[] =
    "usage: printf '%s\\n%s\\n' OLD_PIN NEW_PIN | skf_bench [SECONDS_PER_FIGURE]\n"
    "  SM2 and RSA-2048 signatures per second through SKF next to SKF_GenRandom(8), and SM3 and SM4\n"
    "  in software through SKF next to OpenSSL alone (default 2 s per figure). Changes the key's user\n"
    "  PIN from OLD_PIN to NEW_PIN, then verifies it through the prompt service.\n"
    "  Needs a running test stack and prompt service; skf/bench/run_bench.sh starts both and runs this.\n";

int main(int argc, char** argv)
{
    // Help is handled before the PINs are read, so it works with nothing piped in.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (argc > 1) g_seconds = std::atof(argv[1]);
    BenchPins pins = BenchPins::FromInput();

    SkfLibrary lib(QX_LIB_DIR "/libqxskf_NKLB.so");
    if (!lib.Loaded()) return Fail("dlopen", 0);
    // These are called through the loaded provider, so lib has to outlive them and the Loaded()
    // check comes first.
    auto DisConnectDev = SKF_FN(lib, SKF_DisConnectDev);
    auto CloseApplication = SKF_FN(lib, SKF_CloseApplication);
    auto CreateContainer = SKF_FN(lib, SKF_CreateContainer);
    auto DeleteContainer = SKF_FN(lib, SKF_DeleteContainer);
    auto CloseContainer = SKF_FN(lib, SKF_CloseContainer);
    auto GenRSAKeyPair = SKF_FN(lib, SKF_GenRSAKeyPair);
    auto ECCSignData = SKF_FN(lib, SKF_ECCSignData);
    auto RSASignData = SKF_FN(lib, SKF_RSASignData);
    auto GenRandom = SKF_FN(lib, SKF_GenRandom);
    auto DigestInit = SKF_FN(lib, SKF_DigestInit);
    auto DigestUpdate = SKF_FN(lib, SKF_DigestUpdate);
    auto DigestFinal = SKF_FN(lib, SKF_DigestFinal);
    auto SetSymmKey = SKF_FN(lib, SKF_SetSymmKey);
    auto EncryptInit = SKF_FN(lib, SKF_EncryptInit);
    auto EncryptUpdate = SKF_FN(lib, SKF_EncryptUpdate);
    auto EncryptFinal = SKF_FN(lib, SKF_EncryptFinal);
    auto CloseHandle = SKF_FN(lib, SKF_CloseHandle);

    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    Step step = OpenFirstKey(lib, &dev, &app);
    if (step.Failed()) return Fail(step);
    // Comes before any container is made or signature asked for. It wipes both PINs, so pins holds
    // nothing usable afterwards.
    if ((step = TakeUserPin(lib, app, pins)).Failed()) return Fail(step);

    // Writable arrays rather than literals, because the SKF calls take names as non-const
    // pointers. The same names delete the containers at the end.
    char sm2Name[] = "bench-sm2", rsaName[] = "bench-rsa";
    HCONTAINER sm2 = nullptr, rsa = nullptr;
    RSAPUBLICKEYBLOB rsaPub{};
    if ((step = MakeSm2Signer(lib, app, sm2Name, &sm2)).Failed()) return Fail(step);
    // The RSA pair gets a container of its own, since a GM/T 0016 container is of either RSA or
    // ECC type.
    ULONG rv = CreateContainer(app, rsaName, &rsa);
    if (rv != SAR_OK) return Fail("SKF_CreateContainer", rv);
    if ((rv = GenRSAKeyPair(rsa, 2048, &rsaPub)) != SAR_OK) return Fail("SKF_GenRSAKeyPair", rv);

    std::printf("SKF provider, one virtual key, user PIN from the token server's cache; %.1f s per figure\n",
                g_seconds);
    std::printf("  %-34s %17s %28s\n", "", "through SKF", "baseline");
    // The signatures run over this one fixed value, so no hashing falls into their time. The SM3
    // runs later reuse it as their output buffer.
    unsigned char digest[32] = {1, 2, 3};
    unsigned char random[8];
    // Measured first because both signature rows are compared with it.
    const double floor = PerSecond([&] { return GenRandom(dev, random, 8) == SAR_OK; });
    ECCSIGNATUREBLOB sig{};
    const double sm2PerSec = PerSecond([&] { return ECCSignData(sm2, digest, 32, &sig) == SAR_OK; });
    unsigned char block[51] = {0x30, 0x31};
    // An RSA-2048 signature is 2048 / 8 = 256 bytes.
    unsigned char rsaSig[256];
    const double rsaPerSec = PerSecond([&] {
        // The length is capacity on the way in and signature size on the way out, so it is set
        // again for each call.
        ULONG len = sizeof rsaSig;
        return RSASignData(rsa, block, sizeof block, rsaSig, &len) == SAR_OK;
    });
    Row("SKF_GenRandom(8) on the key", floor, "/s", 0, "");
    Row("SM2 signature on the key", sm2PerSec, "/s", floor, "SKF_GenRandom(8)");
    Row("RSA-2048 signature on the key", rsaPerSec, "/s", floor, "SKF_GenRandom(8)");

    const size_t mib = 64;
    // 1 << 20 bytes is the 1 MiB that MibPerSecond assumes for each call.
    std::vector<unsigned char> chunk(1 << 20);
    // The cast keeps the low 8 bits: the bytes start 7, 138, 13 (269 - 256), and the pattern
    // repeats every 256 bytes.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 131 + 7);
    // Output for both SM4 sides. The spare 32 bytes cover a cipher update that returns up to a
    // block more than it was given.
    std::vector<unsigned char> out(chunk.size() + 32);

    HANDLE hash = nullptr;
    // Without a public key and signer ID this is plain SM3, with no Z value mixed in. One handle
    // takes all 64 chunks, and its start and finish stay outside the timed loop.
    DigestInit(dev, SGD_SM3, nullptr, nullptr, 0, &hash);
    const double skfSm3 = MibPerSecond(
        mib, [&](const unsigned char* p, size_t n) { return DigestUpdate(hash, const_cast<BYTE*>(p), n) == SAR_OK; },
        chunk);
    ULONG dlen = 32;
    DigestFinal(hash, digest, &dlen);
    CloseHandle(hash);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sm3(), nullptr);
    const double osslSm3 = MibPerSecond(
        mib, [&](const unsigned char* p, size_t n) { return EVP_DigestUpdate(md, p, n) == 1; }, chunk);
    unsigned int olen = 0;
    EVP_DigestFinal_ex(md, digest, &olen);
    EVP_MD_CTX_free(md);
    Row("SM3 (software)", skfSm3, "MiB/s", osslSm3, "OpenSSL");

    unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    unsigned char iv[16] = {};
    // Each pair joins the SKF algorithm constant to the name OpenSSL fetches the same mode by,
    // which also labels the row.
    for (const auto& mode : {std::make_pair(SGD_SM4_ECB, "SM4-ECB"), std::make_pair(SGD_SM4_CBC, "SM4-CBC")}) {
        HANDLE k = nullptr;
        SetSymmKey(dev, key, mode.first, &k);
        // Zeroing leaves the padding type at 0, no padding, to match the OpenSSL side. The IV
        // matters only for CBC.
        BLOCKCIPHERPARAM param{};
        std::memcpy(param.IV, iv, 16);
        param.IVLen = 16;
        EncryptInit(k, param);
        const double skfSm4 = MibPerSecond(
            mib,
            [&](const unsigned char* p, size_t n) {
                ULONG len = static_cast<ULONG>(out.size());
                return EncryptUpdate(k, const_cast<BYTE*>(p), n, out.data(), &len) == SAR_OK;
            },
            chunk);
        ULONG len = static_cast<ULONG>(out.size());
        // Each chunk is 1048576 / 16 = 65536 whole blocks, so without padding no partial block is
        // left for this call.
        EncryptFinal(k, out.data(), &len);
        CloseHandle(k);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, mode.second, nullptr);
        EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv);
        // Has to follow the init call, which sets up the context that this setting applies to.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        const double osslSm4 = MibPerSecond(
            mib,
            [&](const unsigned char* p, size_t n) {
                // OpenSSL only writes this length and is never told the buffer's capacity, so out
                // must be large enough beforehand.
                int l = 0;
                return EVP_EncryptUpdate(ctx, out.data(), &l, p, static_cast<int>(n)) == 1;
            },
            chunk);
        EVP_CIPHER_free(cipher);
        EVP_CIPHER_CTX_free(ctx);
        const std::string what = std::string(mode.second) + " encrypt (software)";
        Row(what.c_str(), skfSm4, "MiB/s", osslSm4, "OpenSSL");
    }

    // Handles are closed from the inside out, containers before application before device.
    // Deleting both containers frees their names for the next run.
    CloseContainer(sm2);
    CloseContainer(rsa);
    DeleteContainer(app, sm2Name);
    DeleteContainer(app, rsaName);
    CloseApplication(app);
    DisConnectDev(dev);
    return 0;
}
