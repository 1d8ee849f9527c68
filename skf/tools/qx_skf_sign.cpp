// qx_skf_sign - signs a file through the SKF provider with a key pair that
// lives in a container of a key, as an outside application would: the
// provider is opened with dlopen and used through its public header only.
//
//   qx_skf_sign --alg sm2|rsa --in MSG --sig SIG --pub PUB.pem
//       [--lib libqxskf_NKLB.so] [--dev INDEX] [--container NAME] [--delete]
//
// GM/T 0016 passes no PIN to the key: SKF_VerifyPIN takes the user PIN from
// the token server's PIN cache (filled by an earlier verification of the
// same user) or asks for it in the prompt service's dialog.
// The signature is written in the form `openssl dgst` verifies: SM2 as a DER
// ECDSA-Sig-Value over SM3 with the signer's Z value (ID 1234567812345678),
// RSA as PKCS#1 v1.5 over SHA-256. The public key is written as PEM.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "SkfLibrary.h"

using namespace qxskf_tools;

namespace {

// main only opens this application and never creates it, so a key without it ends the run at
// SKF_OpenApplication.
const char kApplication[] = "QuillVELA";
// Kept as an array, not a pointer, so that sizeof minus 1 gives the 16 ID bytes without the
// terminating zero.
const char kSm2DefaultId[] = "1234567812345678";
// DigestInfo of SHA-256 before the 32-byte hash (PKCS#1 v1.5).
const unsigned char kSha256DigestInfo[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                             0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// lib stays empty until ParseOptions has seen no --lib; in, sig and pub have no default and must
// be given.
struct Options {
    std::string lib;
    std::string alg = "sm2";
    std::string in, sig, pub;
    std::string container = "QXSignDemo";
    unsigned dev = 0;
    bool deleteAfter = false;
};

// Returns 1 so that main can return it directly before a device is connected. Inside main's loop
// the result is dropped, because status already holds 1 there. An rv of 0 leaves the code out of
// the message.
int Fail(const std::string& what, unsigned long rv = 0)
{
    std::fprintf(stderr, "qx_skf_sign: %s", what.c_str());
    if (rv) std::fprintf(stderr, " (0x%08lx)", rv);
    std::fprintf(stderr, "\n");
    return 1;
}

// Builds the path from the program's own location, not the working directory:
// /opt/x/bin/qx_skf_sign gives /opt/x/bin/../lib/libqxskf_NKLB.so. readlink adds no terminating
// zero, so n sets the length. If it fails, dir is empty, find_last_of gives npos, npos + 1 wraps
// to 0, and the result is the relative ../lib path.
std::string DefaultLibrary()
{
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
    dir = dir.substr(0, dir.find_last_of('/') + 1);
    return dir + "../lib/libqxskf_NKLB.so";
}

// Returns false for an unknown option, a missing value, a missing file name or another algorithm;
// main then prints the usage and exits with 2. When an option is repeated, the last value wins.
bool ParseOptions(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances i past the value, so the loop does not take the value for an option. The value
        // is not inspected: "--in --sig" makes "--sig" the input name.
        auto next = [&](std::string* v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        std::string dev;
        // Each branch yields true once its option is stored. For --dev the comma expression turns
        // the assignment into true, so that index 0 does not count as a failure.
        if (a == "--lib" ? next(&o->lib)
            : a == "--alg" ? next(&o->alg)
            : a == "--in" ? next(&o->in)
            : a == "--sig" ? next(&o->sig)
            : a == "--pub" ? next(&o->pub)
            : a == "--container" ? next(&o->container)
            : a == "--dev" ? (next(&dev) && (o->dev = static_cast<unsigned>(std::stoul(dev)), true))
            : a == "--delete" ? (o->deleteAfter = true)
                              : false)
            continue;
        return false;
    }
    if (o->lib.empty()) o->lib = DefaultLibrary();
    return !o->in.empty() && !o->sig.empty() && !o->pub.empty() && (o->alg == "sm2" || o->alg == "rsa");
}

// An empty file is read successfully and gives an empty vector; main is the one that refuses it.
bool ReadFile(const std::string& path, std::vector<unsigned char>* out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

bool WriteFile(const std::string& path, const unsigned char* data, std::size_t len)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(len));
    return static_cast<bool>(f);
}

bool WritePublicKeyPem(const std::string& path, EVP_PKEY* key)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    const bool ok = PEM_write_PUBKEY(f, key) == 1;
    // fclose stands first so that the file is closed even after a failed PEM write, and so that an
    // error while flushing the last bytes counts as a failure too.
    return std::fclose(f) == 0 && ok;
}

// An EVP_PKEY from the SM2 public-key blob (the last 32 bytes of each coordinate).
EVP_PKEY* Sm2PublicKey(const ECCPUBLICKEYBLOB& blob)
{
    unsigned char point[65];
    // An uncompressed point is 04, X, Y: 1 + 32 + 32 = 65 bytes. The builder only refers to this
    // buffer until OSSL_PARAM_BLD_to_param copies it, so it must live that long.
    point[0] = 0x04;
    std::memcpy(point + 1, blob.XCoordinate + 32, 32);
    std::memcpy(point + 33, blob.YCoordinate + 32, 32);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    // On failure the function returns null after the same cleanup as on success; the OpenSSL free
    // functions accept null. On success the caller owns the key and frees it.
    if (!ctx || EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return key;
}

EVP_PKEY* RsaPublicKey(const RSAPUBLICKEYBLOB& blob)
{
    const int k = static_cast<int>(blob.BitLen / 8);
    // The modulus is right-aligned in its field, so only the last k bytes are read: 2048 bits give
    // k = 256.
    BIGNUM* n = BN_bin2bn(blob.Modulus + sizeof blob.Modulus - k, k, nullptr);
    BIGNUM* e = BN_bin2bn(blob.PublicExponent, sizeof blob.PublicExponent, nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    // n and e may be freed only after OSSL_PARAM_BLD_to_param, since the builder holds pointers to
    // them until then.
    BN_free(n);
    BN_free(e);
    return key;
}

// r and s (the last 32 bytes of each field) as a DER ECDSA-Sig-Value.
std::vector<unsigned char> Sm2SignatureDer(const ECCSIGNATUREBLOB& sig)
{
    ECDSA_SIG* s = ECDSA_SIG_new();
    // set0 hands both numbers over to s, so freeing s frees them; freeing them here as well would
    // be a double free.
    ECDSA_SIG_set0(s, BN_bin2bn(sig.r + 32, 32, nullptr), BN_bin2bn(sig.s + 32, 32, nullptr));
    // The first call only measures. The length varies, because DER drops leading zero bytes and
    // adds one before a high top bit; two full 32-byte values take at most 72 bytes.
    std::vector<unsigned char> der(static_cast<std::size_t>(i2d_ECDSA_SIG(s, nullptr)));
    // i2d_ECDSA_SIG moves the pointer it is given past the output, so it gets a copy of the
    // buffer's start.
    unsigned char* p = der.data();
    i2d_ECDSA_SIG(s, &p);
    ECDSA_SIG_free(s);
    return der;
}

}  // namespace

// Exits with 0 once both output files are written, 2 for bad arguments and 1 for other reported
// failures.
int main(int argc, char** argv)
{
    static const char kUsage[] =
        "usage: qx_skf_sign --alg sm2|rsa --in MSG --sig SIG --pub PUB.pem"
        " [--lib PATH] [--dev INDEX] [--container NAME] [--delete]\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<unsigned char> msg;
    if (!ReadFile(o.in, &msg) || msg.empty()) return Fail("cannot read a non-empty message from " + o.in);

    SkfLibrary lib(o.lib);
    if (!lib.Loaded()) return Fail("cannot load " + o.lib + ": " + SkfLibrary::LastError());
    auto EnumDev = SKF_FN(lib, SKF_EnumDev);
    auto ConnectDev = SKF_FN(lib, SKF_ConnectDev);
    auto DisConnectDev = SKF_FN(lib, SKF_DisConnectDev);
    auto OpenApplication = SKF_FN(lib, SKF_OpenApplication);
    auto CloseApplication = SKF_FN(lib, SKF_CloseApplication);
    auto VerifyPIN = SKF_FN(lib, SKF_VerifyPIN);
    auto OpenContainer = SKF_FN(lib, SKF_OpenContainer);
    auto CreateContainer = SKF_FN(lib, SKF_CreateContainer);
    auto DeleteContainer = SKF_FN(lib, SKF_DeleteContainer);
    auto CloseContainer = SKF_FN(lib, SKF_CloseContainer);
    auto GetContainerType = SKF_FN(lib, SKF_GetContainerType);
    auto GenECCKeyPair = SKF_FN(lib, SKF_GenECCKeyPair);
    auto GenRSAKeyPair = SKF_FN(lib, SKF_GenRSAKeyPair);
    auto ExportPublicKey = SKF_FN(lib, SKF_ExportPublicKey);
    auto DigestInit = SKF_FN(lib, SKF_DigestInit);
    auto Digest = SKF_FN(lib, SKF_Digest);
    auto CloseHandle = SKF_FN(lib, SKF_CloseHandle);
    auto ECCSignData = SKF_FN(lib, SKF_ECCSignData);
    auto RSASignData = SKF_FN(lib, SKF_RSASignData);
    // Every function is checked before the first call, including those the chosen algorithm does
    // not use, so a missing one ends the run before the key is touched.
    if (!EnumDev || !ConnectDev || !DisConnectDev || !OpenApplication || !CloseApplication || !VerifyPIN ||
        !OpenContainer || !CreateContainer || !DeleteContainer || !CloseContainer || !GetContainerType ||
        !GenECCKeyPair || !GenRSAKeyPair || !ExportPublicKey || !DigestInit || !Digest || !CloseHandle ||
        !ECCSignData || !RSASignData)
        return Fail("the provider lacks an SKF function");

    char names[4096] = {};
    ULONG size = sizeof names;
    ULONG rv = EnumDev(1, names, &size);
    if (rv != 0) return Fail("SKF_EnumDev", rv);
    const char* name = names;
    // The names stand one after another, each ended by a zero byte, with an empty name as the end.
    // For "A", "B" and index 1, name moves 2 bytes to "B"; index 2 lands on the empty name, which
    // is reported as no such key.
    for (unsigned i = 0; i < o.dev && *name; ++i) name += std::strlen(name) + 1;
    if (!*name) return Fail("no key with index " + std::to_string(o.dev));

    DEVHANDLE dev = nullptr;
    if ((rv = ConnectDev(const_cast<char*>(name), &dev)) != 0) return Fail("SKF_ConnectDev", rv);
    HAPPLICATION app = nullptr;
    HCONTAINER con = nullptr;
    // Stays 1 until the last step has succeeded. From here on failures leave the loop with break
    // instead of returning, so that the cleanup below it runs.
    int status = 1;
    do {
        if ((rv = OpenApplication(dev, const_cast<char*>(kApplication), &app)) != 0) {
            Fail("SKF_OpenApplication", rv);
            break;
        }
        // The PIN argument is not read: the PIN comes from the cache or the dialog.
        ULONG retry = 0;
        char noPin[] = "";
        rv = VerifyPIN(app, USER_TYPE, noPin, &retry);
        if (rv != 0) {
            Fail("SKF_VerifyPIN, tries left " + std::to_string(retry), rv);
            break;
        }
        char* cname = const_cast<char*>(o.container.c_str());
        // Any failure to open leads to an attempt to create, and only the error of the creation is
        // reported. A container left by an earlier run is used again.
        if (OpenContainer(app, cname, &con) != 0 && (rv = CreateContainer(app, cname, &con)) != 0) {
            Fail("SKF_CreateContainer", rv);
            break;
        }
        const bool sm2 = o.alg == "sm2";
        ULONG type = 0;
        // type starts at 0, which matches neither algorithm below, so a type that is not filled in
        // leads to key generation.
        GetContainerType(con, &type);
        ECCPUBLICKEYBLOB eccPub = {};
        RSAPUBLICKEYBLOB rsaPub = {};
        ULONG pubLen = sm2 ? sizeof eccPub : sizeof rsaPub;
        // pubBlob points into eccPub or rsaPub, so an export fills the same structure that the
        // digest and PEM steps read later.
        BYTE* pubBlob = sm2 ? reinterpret_cast<BYTE*>(&eccPub) : reinterpret_cast<BYTE*>(&rsaPub);
        // An existing key pair is used only if the container type fits the algorithm (2 for SM2, 1
        // for RSA) and its public key can be exported. Otherwise a new pair is generated in this
        // container.
        if (type != (sm2 ? 2u : 1u) || ExportPublicKey(con, 1, pubBlob, &pubLen) != 0) {
            rv = sm2 ? GenECCKeyPair(con, 0x00020100 /* SGD_SM2 */, &eccPub) : GenRSAKeyPair(con, 2048, &rsaPub);
            if (rv != 0) {
                Fail("key-pair generation", rv);
                break;
            }
            // Set again because the failed export above may have changed the length.
            pubLen = sm2 ? sizeof eccPub : sizeof rsaPub;
            if ((rv = ExportPublicKey(con, 1, pubBlob, &pubLen)) != 0) {
                Fail("SKF_ExportPublicKey", rv);
                break;
            }
        }

        HANDLE hash = nullptr;
        // For SM2 the public key and the ID go into the hash ahead of the message as the Z value,
        // so the public key must be known before this point. RSA uses a plain SHA-256.
        rv = sm2 ? DigestInit(dev, 1 /* SGD_SM3 */, &eccPub,
                              reinterpret_cast<unsigned char*>(const_cast<char*>(kSm2DefaultId)),
                              sizeof kSm2DefaultId - 1, &hash)
                 : DigestInit(dev, 4 /* SGD_SHA256 */, nullptr, nullptr, 0, &hash);
        if (rv != 0) {
            Fail("SKF_DigestInit", rv);
            break;
        }
        unsigned char digest[32];
        ULONG digestLen = sizeof digest;
        rv = Digest(hash, msg.data(), static_cast<ULONG>(msg.size()), digest, &digestLen);
        // Closed before the result is checked, so that a failed digest releases its handle too.
        CloseHandle(hash);
        if (rv != 0 || digestLen != 32) {
            Fail("SKF_Digest", rv);
            break;
        }

        std::vector<unsigned char> signature;
        if (sm2) {
            ECCSIGNATUREBLOB sig = {};
            if ((rv = ECCSignData(con, digest, 32, &sig)) != 0) {
                Fail("SKF_ECCSignData", rv);
                break;
            }
            signature = Sm2SignatureDer(sig);
        } else {
            // RSA signs the 19-byte prefix and the hash together, 51 bytes, not the bare hash.
            unsigned char info[sizeof kSha256DigestInfo + 32];
            std::memcpy(info, kSha256DigestInfo, sizeof kSha256DigestInfo);
            std::memcpy(info + sizeof kSha256DigestInfo, digest, 32);
            // 512 bytes is only the room offered; sigLen comes back as the real length, 256 for
            // RSA-2048, and the vector is cut to it.
            signature.resize(512);
            ULONG sigLen = static_cast<ULONG>(signature.size());
            if ((rv = RSASignData(con, info, sizeof info, signature.data(), &sigLen)) != 0) {
                Fail("SKF_RSASignData", rv);
                break;
            }
            signature.resize(sigLen);
        }
        // The public key is written before the signature, so a failed signature write can leave a
        // new PEM file behind.
        EVP_PKEY* key = sm2 ? Sm2PublicKey(eccPub) : RsaPublicKey(rsaPub);
        const bool pemOk = key && WritePublicKeyPem(o.pub, key);
        EVP_PKEY_free(key);
        if (!pemOk) {
            Fail("cannot write the public key to " + o.pub);
            break;
        }
        if (!WriteFile(o.sig, signature.data(), signature.size())) {
            Fail("cannot write the signature to " + o.sig);
            break;
        }
        std::printf("%s: signed %zu bytes with the %s key of container \"%s\" on %s\n", o.sig.c_str(), msg.size(),
                    sm2 ? "SM2" : "RSA-2048", o.container.c_str(), name);
        status = 0;
    } while (false);

    // Handles are released from the inside out: container, application, device. The container is
    // closed before it is deleted. --delete also applies after a failed run once the application
    // is open, and to a container that existed before; its result does not change the exit code.
    if (con) CloseContainer(con);
    if (app && o.deleteAfter) DeleteContainer(app, const_cast<char*>(o.container.c_str()));
    if (app) CloseApplication(app);
    DisConnectDev(dev);
    return status;
}
