// p11_bench - the PKCS#11 provider's throughput through C_ calls, printed
// side by side with its baselines in one run:
//  - SHA-256 and SHA-1 digests in 1 MiB calls (MiB/s) and in 64-byte calls
//    (calls/s), against OpenSSL alone;
//  - AES-128-CBC and SM4-CBC in 1 MiB calls (MiB/s) and HMAC-SHA256 in
//    64-byte calls (calls/s) with session keys, against OpenSSL alone and
//    against SoftHSM2 (Debian's module, given as SOFTHSM_MODULE with its
//    token initialised with SOFTHSM_PIN; it has no SM4);
//  - RSA-2048 signatures per second on a virtual key (CKM_SHA256_RSA_PKCS,
//    the user logged in), against the key's round trip: C_GenerateRandom of
//    8 bytes is one APDU, and a signature costs the APDUs the virtual key
//    logs for it (shown with the fewest the protocol needs: the one signing
//    command), so the signature time is set beside the sum of their round trips;
//  - SM2 signatures per second on the virtual key (CKM_SM3_SM2: the key hashes
//    Z and the message with SM3 and signs), against OpenSSL's SM2 signing in
//    software on the host. The SM2 key pair is put on the key through the
//    token manager, as the key's other interfaces do (the provider makes no
//    SM2 key pairs).
//
//   p11_bench [--signatures-only] LIB_DIR KEY_CONTROL_SOCKET USER_PIN [SECONDS_PER_FIGURE [SOFTHSM_MODULE SOFTHSM_PIN]]
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchRates.h"
#include "P11Provider.h"
#include "Sm2KeyMaker.h"
#include "vkey/control/control_client.h"

using bench::Clock;

namespace {

const char kUsage[] =
    "usage: p11_bench [--signatures-only] LIB_DIR KEY_CONTROL_SOCKET USER_PIN [SECONDS_PER_FIGURE\n"
    "                 [SOFTHSM_MODULE SOFTHSM_PIN]]\n"
    "  Through the PKCS#11 provider in LIB_DIR, on the virtual key behind KEY_CONTROL_SOCKET (slot 1,\n"
    "  its application's user PIN USER_PIN): SHA-256 and SHA-1 in 1 MiB and 64-byte calls next to\n"
    "  OpenSSL alone; AES-128-CBC and SM4-CBC in 1 MiB calls and HMAC-SHA256 in 64-byte calls next\n"
    "  to OpenSSL alone and, with SOFTHSM_MODULE (its first token, user PIN SOFTHSM_PIN), SoftHSM2;\n"
    "  RSA-2048 signatures per second next to the sum of the round trips of the APDUs a signature\n"
    "  sends, with the APDUs of one signature's two calls; and SM2 signatures per second next to\n"
    "  OpenSSL's SM2 in software (default 2 s per figure). --signatures-only: the RSA-2048 and SM2\n"
    "  figures alone, with the SM2 key pair a full run made (an earlier build's provider in\n"
    "  LIB_DIR, to set beside this one's). Needs a\n"
    "  running test stack and prompt service; pkcs11/bench/run_bench.sh starts both (and a\n"
    "  SoftHSM2 token of its own) and runs this.\n";

double g_seconds = 2.0;

// Runs op until the time is spent (at least twice); calls per second.
double PerSecond(const std::function<bool()>& op)
{
    return bench::PerSecond(g_seconds, op);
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

// Another PKCS#11 module (SoftHSM2) opened as any application opens it.
class OtherModule {
public:
    explicit OtherModule(const char* path) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle) return;
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_handle, "C_GetFunctionList"));
        if (!get || get(&m_list) != CKR_OK) m_list = nullptr;
    }
    ~OtherModule()
    {
        if (m_handle) dlclose(m_handle);
    }
    OtherModule(const OtherModule&) = delete;
    OtherModule& operator=(const OtherModule&) = delete;
    CK_FUNCTION_LIST* list() const { return m_list; }

private:
    void* m_handle;
    CK_FUNCTION_LIST* m_list = nullptr;
};

// A module with a logged-in session and the three session keys of the
// symmetric figures (null handles: the module has no such key type).
struct SymmetricEngine {
    CK_FUNCTION_LIST* p11 = nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE aes = 0, sm4 = 0, hmac = 0;
};

CK_OBJECT_HANDLE SessionSecretKey(const SymmetricEngine& e, CK_KEY_TYPE type, CK_ULONG len)
{
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    std::vector<unsigned char> value(len, 0x3C);
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},     {CKA_KEY_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &no, 1},               {CKA_ENCRYPT, &yes, 1},
                        {CKA_SIGN, &yes, 1},               {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE key = 0;
    return e.p11->C_CreateObject(e.session, t, 6, &key) == CKR_OK ? key : 0;
}

bool EngineKeys(SymmetricEngine* e)
{
    e->aes = SessionSecretKey(*e, CKK_AES, 16);
    e->sm4 = SessionSecretKey(*e, CKK_SMS4, 16);
    e->hmac = SessionSecretKey(*e, CKK_GENERIC_SECRET, 32);
    return e->aes && e->hmac;
}

// Cipher calls of 1 MiB (MiB/s) or HMAC calls of 64 bytes (calls/s); -1 on failure.
double CipherRate(const SymmetricEngine& e, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key,
                  std::vector<unsigned char>& data, std::vector<unsigned char>& out)
{
    unsigned char iv[16] = {0};
    CK_MECHANISM m = {type, iv, sizeof iv};
    return PerSecond([&] {
        CK_ULONG len = out.size();
        return e.p11->C_EncryptInit(e.session, &m, key) == CKR_OK &&
               e.p11->C_Encrypt(e.session, data.data(), data.size(), out.data(), &len) == CKR_OK;
    });
}

double HmacRate(const SymmetricEngine& e, std::vector<unsigned char>& data)
{
    CK_MECHANISM m = {CKM_SHA256_HMAC, nullptr, 0};
    unsigned char mac[32];
    return PerSecond([&] {
        CK_ULONG len = sizeof mac;
        return e.p11->C_SignInit(e.session, &m, e.hmac) == CKR_OK &&
               e.p11->C_Sign(e.session, data.data(), data.size(), mac, &len) == CKR_OK;
    });
}

bool OpenSslCipher(const EVP_CIPHER* cipher, const std::vector<unsigned char>& data, std::vector<unsigned char>& out)
{
    unsigned char key[16] = {0x3C}, iv[16] = {0};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// One figure of the provider next to OpenSSL and SoftHSM2 (a base below 0: none).
void Row3(const std::string& what, double value, const char* unit, double openssl, double softhsm)
{
    std::printf("  %-30s %10.1f %-7s | OpenSSL %10.1f  ratio %.2f | ", what.c_str(), value, unit, openssl,
                openssl > 0 ? value / openssl : 0.0);
    if (softhsm > 0)
        std::printf("SoftHSM2 %10.1f  ratio %.2f\n", softhsm, value / softhsm);
    else
        std::printf("SoftHSM2 %10s\n", "n/a");
}

// The commands of a stretch of the key's APDU log, one word each: the
// instruction (SELECT with its file ID, READ BINARY, ...) by its header.
std::string Headers(const std::vector<vkey::LoggedApdu>& log)
{
    std::string text;
    for (const vkey::LoggedApdu& apdu : log) {
        const vkey::Bytes& c = apdu.innerCommand.empty() ? apdu.command : apdu.innerCommand;
        char word[32];
        if (c.size() >= 7 && c[1] == 0xA4 && c[4] == 2)
            std::snprintf(word, sizeof word, "SELECT-%02X%02X", c[5], c[6]);
        else if (c.size() >= 4)
            std::snprintf(word, sizeof word, "%02X%02X%02X%02X", c[0], c[1], c[2], c[3]);
        else
            std::snprintf(word, sizeof word, "?");
        text += text.empty() ? word : std::string(" ") + word;
    }
    return text;
}

// One signature of a running signer (after a first one), its APDUs listed
// call by call; their number in *total. False when a call fails.
bool ShowSignatureApdus(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, CK_MECHANISM* mechanism,
                        CK_OBJECT_HANDLE key, const char* controlSocket, std::vector<unsigned char>& message,
                        std::vector<unsigned char>& signature, size_t* total)
{
    auto sign = [&] {
        CK_ULONG len = signature.size();
        return p11->C_SignInit(session, mechanism, key) == CKR_OK &&
               p11->C_Sign(session, message.data(), message.size(), signature.data(), &len) == CKR_OK;
    };
    try {
        vkey::ControlClient control(controlSocket);
        if (!sign()) return false;
        control.clearApduLog();
        CK_ULONG len = signature.size();
        if (p11->C_SignInit(session, mechanism, key) != CKR_OK) return false;
        const std::vector<vkey::LoggedApdu> atInit = control.apduLog();
        control.clearApduLog();
        if (p11->C_Sign(session, message.data(), message.size(), signature.data(), &len) != CKR_OK) return false;
        const std::vector<vkey::LoggedApdu> atSign = control.apduLog();
        *total = atInit.size() + atSign.size();
        std::printf("  %-36s C_SignInit %zu: %s\n", "APDUs of one signature", atInit.size(), Headers(atInit).c_str());
        std::printf("  %-36s C_Sign %zu: %s\n", "", atSign.size(), Headers(atSign).c_str());
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "p11_bench: the key's APDU log: %s\n", e.what());
        return false;
    }
}

int Fail(const char* what, CK_RV rv)
{
    std::fprintf(stderr, "p11_bench: %s failed (0x%08lx)\n", what, rv);
    return 1;
}

// SM2 signatures per second through the provider (CKM_SM3_SM2, a 100-byte
// message) beside OpenSSL signing the same message with SM2 and SM3.
int Sm2Signatures(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, const char* controlSocket)
{
    std::printf("SM2 on the virtual key, next to OpenSSL's SM2 in software\n");
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE sm2 = CKK_SM2;
    CK_ATTRIBUTE find[] = {{CKA_CLASS, &privateClass, sizeof privateClass}, {CKA_KEY_TYPE, &sm2, sizeof sm2}};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    if (CK_RV rv = p11->C_FindObjectsInit(session, find, 2)) return Fail("C_FindObjectsInit", rv);
    p11->C_FindObjects(session, &key, 1, &found);
    p11->C_FindObjectsFinal(session);
    if (found != 1) return Fail("finding the SM2 private key", CKR_OBJECT_HANDLE_INVALID);
    std::vector<unsigned char> message(100, 0x42), signature(64);
    CK_MECHANISM sm3sm2 = {CKM_SM3_SM2, nullptr, 0};
    size_t apdus = 0;
    if (!ShowSignatureApdus(p11, session, &sm3sm2, key, controlSocket, message, signature, &apdus))
        return Fail("an SM2 signature", CKR_GENERAL_ERROR);
    CK_RV failed = CKR_OK;
    const double onKey = PerSecond([&] {
        CK_ULONG len = signature.size();
        failed = p11->C_SignInit(session, &sm3sm2, key);
        if (!failed) failed = p11->C_Sign(session, message.data(), message.size(), signature.data(), &len);
        return failed == CKR_OK;
    });
    if (onKey < 0) return Fail("C_Sign (CKM_SM3_SM2)", failed);
    p11_test::Pkey software = p11_test::MakeSm2Key();
    const double alone = PerSecond([&] { return p11_test::SignSm2(software.get(), message).size() == 64; });
    if (alone < 0) return Fail("OpenSSL's SM2 signature", CKR_GENERAL_ERROR);
    Row("signatures (CKM_SM3_SM2)", onKey, "/s", alone, "OpenSSL SM2");
    return 0;
}

// The digests, block ciphers and HMAC in software (next to OpenSSL and,
// with SOFTHSM_MODULE, SoftHSM2).
int SoftwareFigures(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, int argc, char** argv)
{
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

    // Block ciphers and HMAC with session keys, next to OpenSSL and SoftHSM2.
    SymmetricEngine ours{p11, session};
    if (!EngineKeys(&ours) || !ours.sm4) return Fail("C_CreateObject of the symmetric keys", CKR_GENERAL_ERROR);
    SymmetricEngine softhsm;
    std::unique_ptr<OtherModule> other;
    if (argc == 7) {
        other = std::make_unique<OtherModule>(argv[5]);
        softhsm.p11 = other->list();
        std::string otherPin = argv[6];
        CK_SLOT_ID slots[4];
        CK_ULONG count = 4;
        if (!softhsm.p11 || softhsm.p11->C_Initialize(nullptr) != CKR_OK ||
            softhsm.p11->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK || count == 0 ||
            softhsm.p11->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                       &softhsm.session) != CKR_OK ||
            softhsm.p11->C_Login(softhsm.session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(&otherPin[0]),
                                 otherPin.size()) != CKR_OK ||
            !EngineKeys(&softhsm))
            return Fail("SoftHSM2", CKR_GENERAL_ERROR);
    }
    std::printf("block ciphers and HMAC in software through the provider, next to OpenSSL alone and SoftHSM2\n");
    {
        std::vector<unsigned char> mib(size_t{1} << 20, 0x5A), out(mib.size() + 32), small(64, 0x5A);
        const struct {
            const char* name;
            CK_MECHANISM_TYPE type;
            CK_OBJECT_HANDLE SymmetricEngine::*key;
            const EVP_CIPHER* openssl;
        } ciphers[] = {{"AES-128-CBC, 1 MiB calls", CKM_AES_CBC, &SymmetricEngine::aes, EVP_aes_128_cbc()},
                       {"SM4-CBC, 1 MiB calls", CKM_SMS4_CBC, &SymmetricEngine::sm4, EVP_sm4_cbc()}};
        for (const auto& c : ciphers) {
            const double viaP11 = CipherRate(ours, c.type, ours.*c.key, mib, out);
            if (viaP11 < 0) return Fail(c.name, CKR_GENERAL_ERROR);
            const double alone = PerSecond([&] { return OpenSslCipher(c.openssl, mib, out); });
            const double other = softhsm.p11 && softhsm.*c.key ? CipherRate(softhsm, c.type, softhsm.*c.key, mib, out)
                                                                : -1;
            Row3(c.name, viaP11, "MiB/s", alone, other);
        }
        const double viaP11 = HmacRate(ours, small);
        if (viaP11 < 0) return Fail("HMAC-SHA256", CKR_GENERAL_ERROR);
        unsigned char key[32], mac[32];
        std::memset(key, 0x3C, sizeof key);
        const double alone = PerSecond([&] {
            unsigned int len = 0;
            return HMAC(EVP_sha256(), key, sizeof key, small.data(), small.size(), mac, &len) != nullptr;
        });
        Row3("HMAC-SHA256, 64-byte calls", viaP11, "calls/s", alone, softhsm.p11 ? HmacRate(softhsm, small) : -1);
    }
    if (softhsm.p11) {
        softhsm.p11->C_Logout(softhsm.session);
        softhsm.p11->C_Finalize(nullptr);
    }

    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const bool signaturesOnly = argc >= 2 && !std::strcmp(argv[1], "--signatures-only");
    if (signaturesOnly) {
        --argc;
        ++argv;
    }
    if (argc < 4 || argc > 7 || argc == 6) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (argc >= 5) g_seconds = std::atof(argv[4]);
    p11_test::P11Provider provider(argv[1]);
    if (!provider.ok()) {
        std::fprintf(stderr, "p11_bench: %s\n", provider.error().c_str());
        return 1;
    }
    CK_FUNCTION_LIST* p11 = provider.list();
    std::string pin = argv[3];
    if (!signaturesOnly) {
        // The SM2 key pair, on the key before the first session shows its
        // objects (a --signatures-only run uses the one a full run made).
        p11_test::Sm2KeyMaker maker("", pin, argv[1]);
        std::string error;
        if (!maker.Make("p11_bench_sm2", true, &error)) {
            std::fprintf(stderr, "p11_bench: an SM2 key pair on the key: %s\n", error.c_str());
            return 1;
        }
    }
    if (CK_RV rv = p11->C_Initialize(nullptr)) return Fail("C_Initialize", rv);
    CK_SESSION_HANDLE session = 0;
    if (CK_RV rv = p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session))
        return Fail("C_OpenSession", rv);
    if (CK_RV rv = p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(&pin[0]), pin.size()))
        return Fail("C_Login", rv);

    std::printf("p11_bench: %.1f s per figure\n", g_seconds);
    if (!signaturesOnly) {
        if (int rc = SoftwareFigures(p11, session, argc, argv)) return rc;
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
    if (!ShowSignatureApdus(p11, session, &sha256rsa, privateKey, argv[2], message, signature, &apdus))
        return Fail("an RSA signature", CKR_GENERAL_ERROR);
    try {
        vkey::ControlClient control(argv[2]);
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
    if (int rc = Sm2Signatures(p11, session, argv[2])) return rc;
    p11->C_Logout(session);
    p11->C_Finalize(nullptr);
    return 0;
}
