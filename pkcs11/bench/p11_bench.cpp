// p11_bench - the PKCS#11 provider's throughput through C_ calls, printed
// side by side with its baselines in one run:
//  - SHA-256 and SHA-1 digests in 1 MiB calls (MiB/s) and in 64-byte calls
//    (calls/s), against OpenSSL alone;
//  - RSA-2048 signatures per second on a virtual key (CKM_SHA256_RSA_PKCS,
//    the user logged in), against the key's round trip: C_GenerateRandom of
//    8 bytes is one APDU, and a signature costs the APDUs the virtual key
//    logs for it (shown with the fewest the protocol needs: the one signing
//    command), so the signature time is set beside the sum of their round trips.
//
//   p11_bench LIB_DIR KEY_CONTROL_SOCKET USER_PIN [SECONDS_PER_FIGURE]
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "P11Provider.h"
#include "vkey/control/control_client.h"

using Clock = std::chrono::steady_clock;

namespace {

const char kUsage[] =
    "usage: p11_bench LIB_DIR KEY_CONTROL_SOCKET USER_PIN [SECONDS_PER_FIGURE]\n"
    "  Through the PKCS#11 provider in LIB_DIR, on the virtual key behind KEY_CONTROL_SOCKET (slot 1,\n"
    "  its application's user PIN USER_PIN): SHA-256 and SHA-1 in 1 MiB and 64-byte calls next to\n"
    "  OpenSSL alone, and RSA-2048 signatures per second next to the sum of the round trips of the\n"
    "  APDUs a signature sends (default 2 s per figure). Needs a running test stack and prompt\n"
    "  service; pkcs11/bench/run_bench.sh starts both and runs this.\n";

double g_seconds = 2.0;

// Runs op until the time is spent (at least twice); calls per second.
double PerSecond(const std::function<bool()>& op)
{
    const auto start = Clock::now();
    long n = 0;
    double elapsed = 0;
    do {
        if (!op()) return -1;
        ++n;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < g_seconds || n < 2);
    return n / elapsed;
}

void Row(const char* what, double value, const char* unit, double base, const char* baseName)
{
    std::printf("  %-36s %10.1f %-8s %10.1f %-8s (%s)  ratio %.2f\n", what, value, unit, base, unit, baseName,
                base > 0 ? value / base : 0.0);
}

bool OpenSslDigest(const EVP_MD* md, const std::vector<unsigned char>& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    return EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) == 1;
}

int Fail(const char* what, CK_RV rv)
{
    std::fprintf(stderr, "p11_bench: %s failed (0x%08lx)\n", what, rv);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 4 || argc > 5) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (argc == 5) g_seconds = std::atof(argv[4]);
    p11_test::P11Provider provider(argv[1]);
    if (!provider.ok()) {
        std::fprintf(stderr, "p11_bench: %s\n", provider.error().c_str());
        return 1;
    }
    CK_FUNCTION_LIST* p11 = provider.list();
    if (CK_RV rv = p11->C_Initialize(nullptr)) return Fail("C_Initialize", rv);
    CK_SESSION_HANDLE session = 0;
    if (CK_RV rv = p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session))
        return Fail("C_OpenSession", rv);
    std::string pin = argv[3];
    if (CK_RV rv = p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(&pin[0]), pin.size()))
        return Fail("C_Login", rv);

    std::printf("p11_bench: %.1f s per figure\n", g_seconds);
    std::printf("digests in software through the provider, next to OpenSSL alone\n");
    const struct {
        CK_MECHANISM_TYPE type;
        const char* name;
        const EVP_MD* md;
    } digests[] = {{CKM_SHA256, "SHA-256", EVP_sha256()}, {CKM_SHA_1, "SHA-1", EVP_sha1()}};
    for (const auto& d : digests) {
        for (size_t size : {size_t{1} << 20, size_t{64}}) {
            std::vector<unsigned char> data(size, 0x5A), out(64);
            CK_MECHANISM m = {d.type, nullptr, 0};
            CK_RV failed = CKR_OK;
            const double viaP11 = PerSecond([&] {
                CK_ULONG len = out.size();
                failed = p11->C_DigestInit(session, &m);
                if (!failed) failed = p11->C_Digest(session, data.data(), data.size(), out.data(), &len);
                return failed == CKR_OK;
            });
            if (viaP11 < 0) return Fail("C_Digest", failed);
            const double alone = PerSecond([&] { return OpenSslDigest(d.md, data); });
            const bool mib = size > 64;
            const std::string what = std::string(d.name) + (mib ? ", 1 MiB calls" : ", 64-byte calls");
            Row(what.c_str(), viaP11, mib ? "MiB/s" : "calls/s", alone, "OpenSSL");
        }
    }

    // An RSA-2048 key pair on the key for the signatures.
    CK_ULONG bits = 2048;
    CK_BYTE exponent[] = {1, 0, 1}, yes = CK_TRUE, no = CK_FALSE;
    char label[] = "p11_bench";
    CK_ATTRIBUTE pub[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
                          {CKA_LABEL, label, sizeof label - 1}};
    CK_ATTRIBUTE priv[] = {{CKA_LABEL, label, sizeof label - 1}, {CKA_SIGN, &yes, 1}, {CKA_DECRYPT, &no, 1}};
    CK_MECHANISM generation = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    if (CK_RV rv = p11->C_GenerateKeyPair(session, &generation, pub, 3, priv, 3, &publicKey, &privateKey))
        return Fail("C_GenerateKeyPair", rv);

    std::printf("RSA-2048 on the virtual key, next to the key's round trips\n");
    std::vector<unsigned char> message(100, 0x42), signature(256), random(8);
    CK_MECHANISM sha256rsa = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    auto sign = [&]() {
        CK_ULONG len = signature.size();
        return p11->C_SignInit(session, &sha256rsa, privateKey) == CKR_OK &&
               p11->C_Sign(session, message.data(), message.size(), signature.data(), &len) == CKR_OK;
    };
    auto roundTrip = [&]() { return p11->C_GenerateRandom(session, random.data(), random.size()) == CKR_OK; };
    size_t apdus = 0, randomApdus = 0;
    try {
        vkey::ControlClient control(argv[2]);
        control.clearApduLog();
        if (!sign()) return Fail("C_Sign", CKR_GENERAL_ERROR);
        apdus = control.apduLog().size();
        control.clearApduLog();
        if (!roundTrip()) return Fail("C_GenerateRandom", CKR_GENERAL_ERROR);
        randomApdus = control.apduLog().size();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "p11_bench: the key's APDU log: %s\n", e.what());
        return 1;
    }
    const double signatures = PerSecond(sign);
    const double trips = PerSecond(roundTrip) * static_cast<double>(randomApdus ? randomApdus : 1);
    if (signatures < 0 || trips < 0) return Fail("a signature or a round trip", CKR_GENERAL_ERROR);
    const double tripMs = 1000.0 / trips;
    Row("signatures (CKM_SHA256_RSA_PKCS)", signatures, "/s", trips / static_cast<double>(apdus ? apdus : 1),
        "APDU round trips of one");
    std::printf("  %-36s %10zu APDUs    %10d APDU     (the fewest: the signing command)\n", "APDUs sent per signature",
                apdus, 1);
    std::printf("  %-36s %10.2f ms       %10.2f ms       (%zu round trips of %.2f ms)\n", "time of one signature",
                1000.0 / signatures, tripMs * static_cast<double>(apdus), apdus, tripMs);
    p11->C_DestroyObject(session, privateKey);
    p11->C_DestroyObject(session, publicKey);
    p11->C_Logout(session);
    p11->C_Finalize(nullptr);
    return 0;
}
