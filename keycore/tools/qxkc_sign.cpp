// qxkc_sign - the bank's first use of a factory-new key through the token
// manager, as an application does it: creates the application, changes the
// user PIN from its default, creates a container, generates an SM2 signature
// key pair on the key, signs a message with QXAsymSign (SM3 with the SM2
// signer's Z value) and writes what an outside verifier needs:
//
//   qxkc_sign [--lib-dir DIR] [--reader TEXT] --message TEXT --out DIR
//
// Standard input: the administrator (SO) PIN on the first line, the holder's
// new user PIN on the second; neither is printed. The default user PIN comes
// from the auxiliary library's settings. Written into DIR: message.txt,
// public.pem (the key pair's public key) and signature.der (r and s as an
// ASN.1 SEQUENCE), so that `openssl pkeyutl -verify -digest sm3 -pkeyopt
// distid:1234567812345678` can check the signature. Exit status 0 when every
// step succeeded.
#include <dlfcn.h>
#include <limits.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "SecureBuffer.h"
#include "ToolSupport.h"
#include "aux_api.h"
#include "keycore_api.h"
#include "qx_app_files.h"

namespace {

using keycore_tool::DefaultUserPIN;
using keycore_tool::LineFromStdin;
using keycore_tool::ProgramLibDir;

// Takes a factory-new key from an empty state to a signed message and leaves three files that a
// separate verifier can check. main collects the options and PINs, loads libkeycore.so, binds its
// functions into a KeyCore and picks a token by reader name; Run then does the work on the opened
// device. Run's steps build on each other through the state of the key, so their order is fixed,
// and the first failure ends the run. The output files are written last, after the signature
// length and the public key have been checked.
constexpr unsigned short kApplicationRights = 0xF0;
constexpr unsigned char kRetries = 10;
constexpr char kApplicationName[] = "QuillVELA";
constexpr char kContainerName[] = "QuillVela demo SM2";

// The one list of library functions used here. KeyCore expands it twice, once to declare a pointer
// for each name and once to bind it, so a function added here gets both; its FN_ type must exist.
#define KEYCORE_FUNCTIONS(X)                                                                              \
    X(NDEstablishContext) X(NDReleaseContext) X(NDGetSlotList) X(NDGetSlotName) X(NDOpen) X(NDClose)      \
    X(QXCreateADF) X(QXExternAuth) X(QXChangePIN) X(QXVerifyPIN) X(QXNewContainer) X(QXGetFreePriKeyFID) \
    X(QXAsymGenerateKeyPair) X(QXBindPriKeyToContainer) X(QXAsymSign)

// The pointers are null until Bind has run, and they stay usable only while the library is loaded.
struct KeyCore {
#define KC_POINTER(name) FN_##name* name = nullptr;
    KEYCORE_FUNCTIONS(KC_POINTER)
#undef KC_POINTER
    bool Bind(void* lib)
    {
        // Binding goes on after a missing name, so one run reports every function the library
        // lacks instead of just the first.
        bool ok = true;
#define KC_BIND(name) \
    if (!keycore_tool::BindFunction(lib, #name, name, "qxkc_sign")) ok = false;
        KEYCORE_FUNCTIONS(KC_BIND)
#undef KC_BIND
        return ok;
    }
};

std::string Hex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // High half first: 0xA7 gives digits[10] and digits[7], which is "a7".
    for (size_t i = 0; i < n; ++i) s += {digits[p[i] >> 4], digits[p[i] & 15]};
    return s;
}

// The key-file form 'X' 0x20 X(32) 'Y' 0x20 Y(32) as an SM2 public key.
EVP_PKEY* PublicKeyOf(const unsigned char* keyFile, unsigned long len)
{
    // The length is tested before any byte is read, as the tags sit as far in as offset 35. The
    // form holds 2 + 32 + 2 + 32 = 68 bytes.
    if (len != QXA_SM2_KEYFILE_LEN || keyFile[0] != 'X' || keyFile[1] != 0x20 || keyFile[34] != 'Y' ||
        keyFile[35] != 0x20)
        return nullptr;
    // An uncompressed point is 0x04, X, Y, or 1 + 32 + 32 = 65 bytes. X starts at offset 2 of the
    // key file, behind its tag, and Y at offset 36, behind the tag at 34 and 35.
    unsigned char point[65] = {0x04};
    memcpy(point + 1, keyFile + 2, 32);
    memcpy(point + 33, keyFile + 36, 32);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!build || !OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) ||
        !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point))
        return nullptr;
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                   OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    // The import also decodes the point, so coordinates that are not on the SM2 curve end here
    // with a null result.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    // The caller owns the key and must free it with EVP_PKEY_free; Run does so through a
    // unique_ptr.
    return key;
}

bool WritePublicKey(const std::string& path, EVP_PKEY* key)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    const bool ok = PEM_write_PUBKEY(f, key) == 1;
    // fclose stands first so that the file is closed even when the PEM write failed. Its own
    // result counts too, since buffered data may reach the disk only at this point.
    return fclose(f) == 0 && ok;
}

// r || s as the DER SEQUENCE of two INTEGERs that verifiers read.
bool WriteSignature(const std::string& path, const unsigned char* rs)
{
    // Reads exactly 64 bytes from rs and has no length to check them against, so the caller must
    // have verified the signature's size.
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
    BIGNUM* r = BN_bin2bn(rs, 32, nullptr);
    BIGNUM* s = BN_bin2bn(rs + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes over r and s when it succeeds, and sig then frees them. On any failure
    // they still belong to this function and are freed by hand; BN_free accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the output itself, which is why it is released with
    // OPENSSL_free. The length varies: an INTEGER gains a zero byte when its top bit is set and
    // loses leading zero bytes.
    const int len = i2d_ECDSA_SIG(sig.get(), &der);
    if (len <= 0) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    return static_cast<bool>(out);
}

// Prints a step and its result; false when it failed.
bool Step(const char* what, unsigned long r)
{
    // Zero is the one success value; any other result is printed in hex as the library returned
    // it.
    if (r == 0) {
        printf("  %s: done\n", what);
        return true;
    }
    printf("  %s: failed (0x%lx)\n", what, r);
    return false;
}

// An empty reader means the first key found. main insists on message and outDir, while libDir
// already has a usable default.
struct Options {
    std::string libDir = ProgramLibDir();
    std::string reader;
    std::string message;
    std::string outDir;
};

// Returns the exit status, 0 or 1. Nothing is undone after a failure: what earlier steps created
// or changed on the key remains, so a second run does not start from the same state.
int Run(KeyCore& kc, long dev, const Options& opt, qx::SecureBytes& soPIN, qx::SecureBytes& defaultPIN,
        qx::SecureBytes& newPIN)
{
    // The name is passed as a writable copy. sizeof counts the terminating NUL, so the 9 letters
    // take 10 bytes and the copy stays a proper C string.
    char appName[sizeof kApplicationName];
    memcpy(appName, kApplicationName, sizeof appName);
    char label[] = "QuillVela demo key";
    // The default PIN is set as the application's user PIN here, which is what lets the change
    // below present it as the current PIN.
    if (!Step("application 4D01 created",
              kc.QXCreateADF(dev, appName, defaultPIN.data(), defaultPIN.size(), kRetries, soPIN.data(), soPIN.size(),
                             kRetries, label, nullptr, QX_DEFAULT_APP_FID, kApplicationRights)))
        return 1;
    if (!Step("application made current", kc.QXExternAuth(dev, QX_DEFAULT_APP_FID))) return 1;
    unsigned long remain = 0;
    if (!Step("user PIN changed from its default",
              kc.QXChangePIN(dev, ROLE_USER, defaultPIN.data(), defaultPIN.size(), newPIN.data(), newPIN.size(),
                             &remain)))
        return 1;
    // From here on the default PIN no longer applies; the new one is verified before the container
    // and key steps.
    if (!Step("user PIN verified", kc.QXVerifyPIN(dev, ROLE_USER, newPIN.data(), newPIN.size(), &remain, 0))) return 1;

    unsigned long container = 0;
    if (!Step("container created", kc.QXNewContainer(dev, kContainerName, 1, &container))) return 1;
    unsigned char fid = 0;
    if (!Step("free private-key file found", kc.QXGetFreePriKeyFID(dev, &fid))) return 1;
    // The length goes in as the room available and comes back as the bytes written. PublicKeyOf
    // later compares it with the exact key-file length.
    unsigned char publicKey[QXA_SM2_KEYFILE_LEN + 8] = {};
    unsigned long publicKeyLen = sizeof publicKey;
    if (!Step("SM2 key pair generated on the key",
              kc.QXAsymGenerateKeyPair(dev, QXA_ASYM_SM2, KEY_USAGE_SIGNATURE, fid, publicKey, &publicKeyLen, 0)))
        return 1;
    // The container and the key pair are made separately; the shared file number fid is what joins
    // them, and the signing call uses the same number.
    if (!Step("key pair bound to the container",
              kc.QXBindPriKeyToContainer(dev, container, fid, KEY_USAGE_SIGNATURE, QXA_ASYM_SM2)))
        return 1;
    std::vector<unsigned char> message(opt.message.begin(), opt.message.end());
    unsigned char signature[QXA_SM2_SIGNATURE_LEN + 8] = {};
    unsigned long signatureLen = sizeof signature;
    if (!Step("message signed with QXAsymSign (SM2, SM3)",
              kc.QXAsymSign(dev, QXA_HASH_SM3, QXA_ASYM_SM2, CERT_USAGE_ANY, fid, SIGN_INPUT_MESSAGE, message.data(),
                            message.size(), signature, &signatureLen)))
        return 1;
    printf("  container %lu \"%s\", private-key file 0x%02x\n", container, kContainerName, fid);
    printf("  public key  %s\n", Hex(publicKey, publicKeyLen).c_str());
    printf("  signature   %s\n", Hex(signature, signatureLen).c_str());
    // WriteSignature takes its 64 bytes unseen, so a signature of another length has to stop here.
    if (signatureLen != QXA_SM2_SIGNATURE_LEN) {
        printf("  signature of %lu bytes, not r || s\n", signatureLen);
        return 1;
    }

    // The public key is converted before any file is opened, so a malformed one leaves the output
    // folder untouched.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PublicKeyOf(publicKey, publicKeyLen), EVP_PKEY_free);
    if (!key) {
        printf("  the key's public key is not an SM2 point\n");
        return 1;
    }
    // Written in binary and without a closing newline: the verifier must hash exactly the bytes
    // that were signed.
    std::ofstream(opt.outDir + "/message.txt", std::ios::binary) << opt.message;
    if (!WritePublicKey(opt.outDir + "/public.pem", key.get()) ||
        !WriteSignature(opt.outDir + "/signature.der", signature)) {
        printf("  cannot write into %s\n", opt.outDir.c_str());
        return 1;
    }
    printf("  written: %s/{message.txt,public.pem,signature.der}\n", opt.outDir.c_str());
    return 0;
}

const char kUsage[] =
    "usage: qxkc_sign [--lib-dir DIR] [--reader TEXT] --message TEXT --out DIR\n"
    "       qxkc_sign --help\n"
    "The first use of a factory-new key through the token manager (libkeycore.so from\n"
    "DIR, default: the lib folder beside this program's folder): creates the\n"
    "application, changes the user PIN from its default, creates a container,\n"
    "generates an SM2 signature key pair on the key, signs TEXT with QXAsymSign and\n"
    "writes message.txt, public.pem and signature.der into the --out folder, for\n"
    "openssl pkeyutl -verify -digest sm3 -pkeyopt distid:1234567812345678.\n"
    "  --reader TEXT  the first key whose reader name holds TEXT (default: the first key)\n"
    "Standard input: the administrator (SO) PIN on the first line, the holder's new\n"
    "user PIN on the second; neither is printed. Exit status 0 when every step succeeded.\n";

}  // namespace

// Exit status 2 stands for bad usage or missing input, 1 for a failure in the settings, the
// library or the key. All input is gathered before libkeycore.so is loaded, so a forgotten PIN
// costs nothing on the key.
int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::cout << kUsage;
        return 0;
    }
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value fails the i + 1 test, falls through to the else
        // branch and prints the usage.
        if (arg == "--lib-dir" && i + 1 < argc) opt.libDir = argv[++i];
        else if (arg == "--reader" && i + 1 < argc) opt.reader = argv[++i];
        else if (arg == "--message" && i + 1 < argc) opt.message = argv[++i];
        else if (arg == "--out" && i + 1 < argc) opt.outDir = argv[++i];
        else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (opt.message.empty() || opt.outDir.empty()) {
        std::cerr << "qxkc_sign: --message and --out are required\n";
        return 2;
    }
    qx::SecureBytes soPIN, newPIN, defaultPIN;
    // The two calls consume standard input in order, so the SO PIN has to come on the first line.
    if (!LineFromStdin(soPIN) || !LineFromStdin(newPIN)) {
        std::cerr << "qxkc_sign: the SO PIN and the new user PIN are read from standard input\n";
        return 2;
    }
    if (!DefaultUserPIN(opt.libDir, defaultPIN)) {
        std::cerr << "qxkc_sign: no default user PIN in the settings\n";
        return 1;
    }

    void* lib = dlopen((opt.libDir + "/libkeycore.so").c_str(), RTLD_NOW);
    if (!lib) {
        std::cerr << "qxkc_sign: " << dlerror() << "\n";
        return 1;
    }
    KeyCore kc;
    if (!kc.Bind(lib)) return 1;

    long context = 0;
    if (kc.NDEstablishContext(&context) != 0) {
        std::cerr << "qxkc_sign: no context with the token server\n";
        return 1;
    }
    // A token of 0 means that none has been chosen yet, and it also ends the search loop once a
    // match is found.
    unsigned long slots[128] = {};
    unsigned long count = 0;
    unsigned long token = 0;
    char name[264] = {};
    if (kc.NDGetSlotList(context, 128, slots, &count) == 0) {
        // The count reported by the library is bounded by the array's 128 entries before it is
        // used as an index.
        for (unsigned long i = 0; i < count && i < 128 && !token; ++i) {
            char candidate[264] = {};
            // A slot whose name cannot be read is passed over, even when no reader text was given.
            if (kc.NDGetSlotName(context, slots[i], candidate) != 0) continue;
            if (opt.reader.empty() || strstr(candidate, opt.reader.c_str())) {
                token = slots[i];
                memcpy(name, candidate, sizeof name);
            }
        }
    }
    if (!token) {
        std::cerr << "qxkc_sign: no key" << (opt.reader.empty() ? "" : " in a reader named like " + opt.reader)
                  << "\n";
        kc.NDReleaseContext(context);
        return 1;
    }
    long dev = 0;
    printf("token 0x%08lx \"%s\"\n", token, name);
    // Starts as failure, so a key that cannot be opened also ends with status 1. An opened device
    // is closed whatever Run returned, and before its context is released.
    int status = 1;
    if (Step("key opened", kc.NDOpen(context, token, &dev))) {
        status = Run(kc, dev, opt, soPIN, defaultPIN, newPIN);
        kc.NDClose(dev);
    }
    kc.NDReleaseContext(context);
    return status;
}
