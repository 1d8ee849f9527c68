// OpenSslPeer.cpp - OpenSSL 3 on the tests' side.
#include "OpenSslPeer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace p11_test {

namespace {

// Lets a unique_ptr own an OpenSSL key context, so the functions below can return early at any
// failed step without freeing it by hand.
struct CtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// OpenSSL allocates the number because bn starts as null, and it is freed here. The bytes are
// big-endian without leading zeros, so 65537 gives 01 00 01. A component the key lacks gives an
// empty result.
Bytes BnBytes(EVP_PKEY* key, const char* name)
{
    BIGNUM* bn = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &bn)) return {};
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

// One public- or private-key operation with a padding mode.
Bytes Operate(EVP_PKEY* key, const Bytes& input, int padding, bool encrypt)
{
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx) return {};
    if ((encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1) return {};
    // The padding can be set only after the init call, which fixes the operation the context is
    // for.
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return {};
    size_t len = 0;
    // Called twice: with null it stores an upper bound in len, with a buffer it stores the real
    // length.
    auto run = [&](unsigned char* out) {
        return encrypt ? EVP_PKEY_encrypt(ctx.get(), out, &len, input.data(), input.size())
                       : EVP_PKEY_decrypt(ctx.get(), out, &len, input.data(), input.size());
    };
    if (run(nullptr) != 1) return {};
    Bytes out(len);
    if (run(out.data()) != 1) return {};
    // Decryption with PKCS #1 padding needs this cut: a 1024-bit key reports up to 128 bytes, but
    // a 24-byte message leaves len at 24.
    out.resize(len);
    return out;
}

}  // namespace

Pkey MakeRsaKey(int bits)
{
    // A failed generation gives a null pointer, and so an empty Pkey.
    return Pkey(EVP_RSA_gen(static_cast<unsigned>(bits)));
}

Pkey RsaPublicKey(const Bytes& modulus, const Bytes& exponent)
{
    // The builder refers to n and e until the parameters are built, so both numbers are freed only
    // at the end. If any step fails, key stays null and the result is an empty Pkey.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    EVP_PKEY* key = nullptr;
    if (bld && n && e && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e)) {
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
        Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        if (params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1)
            EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params);
        OSSL_PARAM_free(params);
    }
    BN_free(n);
    BN_free(e);
    OSSL_PARAM_BLD_free(bld);
    return Pkey(key);
}

// The order is a contract with callers that index the result: n, e, d, the two primes, the two CRT
// exponents, the coefficient. With a public key the private entries are empty.
std::vector<Bytes> RsaValues(EVP_PKEY* key)
{
    return {BnBytes(key, OSSL_PKEY_PARAM_RSA_N),         BnBytes(key, OSSL_PKEY_PARAM_RSA_E),
            BnBytes(key, OSSL_PKEY_PARAM_RSA_D),         BnBytes(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
            BnBytes(key, OSSL_PKEY_PARAM_RSA_FACTOR2),   BnBytes(key, OSSL_PKEY_PARAM_RSA_EXPONENT1),
            BnBytes(key, OSSL_PKEY_PARAM_RSA_EXPONENT2), BnBytes(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)};
}

Bytes MakeCertificate(EVP_PKEY* key, const std::string& cn)
{
    // Passing the same key twice makes the certificate self-signed.
    return MakeCertificate(key, key, cn);
}

Bytes MakeCertificate(EVP_PKEY* publicKey, EVP_PKEY* signer, const std::string& cn)
{
    EVP_PKEY* key = publicKey;
    X509* x = X509_new();
    Bytes der;
    if (!x) return der;
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 0x1234);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
    // This pointer belongs to the certificate: adding the entry changes x directly, and name must
    // not be freed.
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    // The issuer is a copy of the subject even when signer is a different key, so the entry above
    // has to be added first.
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
    // Signing comes last because the signature covers all the fields set above. X509_sign returns
    // the signature's length, hence the test for more than 0.
    if (X509_sign(x, signer, EVP_sha256()) > 0) {
        const int len = i2d_X509(x, nullptr);
        if (len > 0) {
            der.resize(static_cast<size_t>(len));
            // i2d_X509 moves the pointer past what it wrote, so it gets a copy rather than the
            // vector's own.
            unsigned char* p = der.data();
            i2d_X509(x, &p);
        }
    }
    X509_free(x);
    return der;
}

// Returns the DER of the whole Name, including its outer SEQUENCE header, or empty bytes if the
// certificate does not parse.
Bytes SubjectOf(const Bytes& certificate)
{
    const unsigned char* p = certificate.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    Bytes der;
    if (!x) return der;
    const int len = i2d_X509_NAME(X509_get_subject_name(x), nullptr);
    if (len > 0) {
        der.resize(static_cast<size_t>(len));
        unsigned char* q = der.data();
        i2d_X509_NAME(X509_get_subject_name(x), &q);
    }
    X509_free(x);
    return der;
}

bool VerifyPkcs1(EVP_PKEY* key, const std::string& digest, const Bytes& message, const Bytes& signature)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_get_digestbyname(digest.c_str());
    // No padding is set because PKCS #1 v1.5 is OpenSSL's default for RSA keys. An unknown digest
    // name leaves md null and gives false.
    const bool ok = ctx && md && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// Recovers the signed block and compares it with data. No digest is set, so data must be exactly
// what was signed, including any DigestInfo prefix.
bool VerifyPkcs1Raw(EVP_PKEY* key, const Bytes& data, const Bytes& signature)
{
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return false;
    Bytes out(signature.size());
    size_t len = out.size();
    if (EVP_PKEY_verify_recover(ctx.get(), out.data(), &len, signature.data(), signature.size()) != 1) return false;
    out.resize(len);
    return out == data;
}

Bytes RawPublic(EVP_PKEY* key, const Bytes& input)
{
    // Without padding the input must be as long as the modulus, 128 bytes for a 1024-bit key, and
    // smaller than it as a number.
    return Operate(key, input, RSA_NO_PADDING, true);
}

Bytes EncryptPkcs1(EVP_PKEY* key, const Bytes& message)
{
    // The padding takes at least 11 bytes, so a 1024-bit key accepts up to 117. It is random, so
    // equal messages encrypt differently.
    return Operate(key, message, RSA_PKCS1_PADDING, true);
}

Bytes DecryptPkcs1(EVP_PKEY* key, const Bytes& ciphertext)
{
    return Operate(key, ciphertext, RSA_PKCS1_PADDING, false);
}

Bytes DecryptRaw(EVP_PKEY* key, const Bytes& ciphertext)
{
    // Leaves any padding in place, so the result has the full modulus length.
    return Operate(key, ciphertext, RSA_NO_PADDING, false);
}

Bytes Digest(const std::string& digest, const Bytes& message)
{
    const EVP_MD* md = EVP_get_digestbyname(digest.c_str());
    // Sized for the largest digest, then cut to the real length, such as 32 bytes for SHA-256.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (!md || EVP_Digest(message.data(), message.size(), out.data(), &len, md, nullptr) != 1) return {};
    out.resize(len);
    return out;
}

Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High half first: 0x3c becomes "3c".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace p11_test
