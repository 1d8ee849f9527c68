// OpenSSLPeer.cpp - OpenSSL as the other side of the stack tests.
#include "OpenSSLPeer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

namespace keycore_test {
namespace {

// Plays the host's side of a key test with OpenSSL: it builds and generates keys, encrypts,
// decrypts, signs, verifies and issues certificates. Callers see SM2 values as fixed-width bytes
// (signature r || s, point x || y, ciphertext C1 || C3 || C2), while OpenSSL works with DER, so
// much of the code converts between the two. IsSM2() picks the SM2 or RSA path from the key
// itself. A conversion that fails gives an empty Bytes, a null PKey or false, which callers need
// to check.
const char kDefaultID[] = "1234567812345678";

// Takes over `bld` and frees it whatever happens, so callers must not free it themselves. When a
// step fails, `key` is still null and so is the returned PKey.
PKey FromData(const char* type, OSSL_PARAM_BLD* bld)
{
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && params && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return PKey(key);
}

bool IsSM2(EVP_PKEY* key) { return EVP_PKEY_is_a(key, "SM2") == 1; }

// The 32-byte big-endian value of an ASN.1 INTEGER or the bytes of an OCTET STRING.
bool AppendItem(const ASN1_TYPE* item, Bytes& out)
{
    if (item->type == V_ASN1_INTEGER) {
        BIGNUM* bn = ASN1_INTEGER_to_BN(item->value.integer, nullptr);
        unsigned char v[32];
        // Padding keeps the width fixed: a coordinate whose top byte is zero has a shorter INTEGER
        // but still fills 32 bytes. A value too large for 32 bytes makes the call fail, and
        // nothing is appended.
        const bool ok = bn && BN_bn2binpad(bn, v, sizeof v) == 32;
        BN_free(bn);
        if (ok) out.insert(out.end(), v, v + 32);
        return ok;
    }
    if (item->type == V_ASN1_OCTET_STRING) {
        const unsigned char* p = ASN1_STRING_get0_data(item->value.octet_string);
        out.insert(out.end(), p, p + ASN1_STRING_length(item->value.octet_string));
        return true;
    }
    return false;
}

// OpenSSL's SM2 ciphertext (SEQUENCE { x, y, C3, C2 }) as C1 || C3 || C2.
Bytes RawSM2Cipher(const Bytes& der)
{
    // The d2i call advances the pointer it is given, so it gets a separate variable.
    const unsigned char* p = der.data();
    STACK_OF(ASN1_TYPE)* items = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
    Bytes raw;
    bool ok = items && sk_ASN1_TYPE_num(items) == 4;
    // Appending in sequence order gives 32 + 32 + 32 bytes and then C2, so a 16-byte plaintext
    // ends up as 112 bytes.
    for (int i = 0; ok && i < 4; ++i) ok = AppendItem(sk_ASN1_TYPE_value(items, i), raw);
    sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free);
    return ok ? raw : Bytes();
}

}  // namespace

Bytes Random(std::size_t n)
{
    Bytes v(n);
    RAND_bytes(v.data(), static_cast<int>(n));
    return v;
}

PKey PublicKeyFromKeyFile(const Bytes& file)
{
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    // The SM2 layout is 'X', one byte, x in bytes 2 to 33, 'Y' at 34, one byte, and y in bytes 36
    // to 67, which makes 68 in total.
    if (file.size() == 68 && file[0] == 'X' && file[34] == 'Y') {
        // 0x04 marks an uncompressed point, followed by x and y.
        unsigned char point[65] = {0x04};
        memcpy(point + 1, file.data() + 2, 32);
        memcpy(point + 33, file.data() + 36, 32);
        OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
        return FromData("SM2", bld);
    }
    OSSL_PARAM_BLD_free(bld);
    // The RSA layout is 0xEE, one byte, the modulus, 0x65 0x03 and a three-byte exponent, seven
    // bytes besides the modulus. A 263-byte file thus has k = 256, the modulus in bytes 2 to 257
    // and the exponent in bytes 260 to 262. Testing the size first keeps the indexes from the end
    // in range.
    if (file.size() > 7 && file[0] == 0xEE && file[file.size() - 5] == 0x65 && file[file.size() - 4] == 0x03) {
        const std::size_t k = file.size() - 7;
        return RsaPublicKey(Bytes(file.begin() + 2, file.begin() + 2 + k), Bytes(file.end() - 3, file.end()));
    }
    return nullptr;
}

PKey RsaPublicKey(const Bytes& modulus, const Bytes& exponent)
{
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    PKey key = FromData("RSA", bld);
    // The builder refers to the big numbers until FromData() turns it into parameters, so they can
    // be freed only now.
    BN_free(n);
    BN_free(e);
    return key;
}

PKey NewSM2Key() { return PKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")); }

PKey NewRSAKey(int bits) { return PKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits))); }

namespace {
// A big-number parameter of the key, big-endian in `width` bytes.
bool AppendParam(EVP_PKEY* key, const char* name, int width, Bytes& out)
{
    // A null pointer here makes OpenSSL allocate the number, which then belongs to this function.
    // It may be a private value, hence the clearing free below.
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return false;
    Bytes v(static_cast<std::size_t>(width));
    const bool ok = BN_bn2binpad(bn, v.data(), width) == width;
    BN_clear_free(bn);
    if (ok) out.insert(out.end(), v.begin(), v.end());
    return ok;
}
}  // namespace

// Joins n, e, d, p, q, both CRT exponents and the coefficient, each at a fixed width: k for n and
// d, 4 for e, k / 2 for the rest. A 2048-bit key gives 256 + 4 + 256 + 5 * 128 = 1156 bytes. If a
// component is absent, as d is in a public key, the result is empty rather than partial.
Bytes RSAImportPlaintext(EVP_PKEY* key)
{
    const int k = EVP_PKEY_get_size(key);
    Bytes out;
    const bool ok = AppendParam(key, OSSL_PKEY_PARAM_RSA_N, k, out) &&
                    AppendParam(key, OSSL_PKEY_PARAM_RSA_E, 4, out) &&
                    AppendParam(key, OSSL_PKEY_PARAM_RSA_D, k, out) &&
                    AppendParam(key, OSSL_PKEY_PARAM_RSA_FACTOR1, k / 2, out) &&
                    AppendParam(key, OSSL_PKEY_PARAM_RSA_FACTOR2, k / 2, out) &&
                    AppendParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT1, k / 2, out) &&
                    AppendParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT2, k / 2, out) &&
                    AppendParam(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k / 2, out);
    return ok ? out : Bytes();
}

Bytes SM2PrivateScalar(EVP_PKEY* key)
{
    Bytes out;
    return AppendParam(key, OSSL_PKEY_PARAM_PRIV_KEY, 32, out) ? out : Bytes();
}

Bytes SM2PublicPoint(EVP_PKEY* key)
{
    unsigned char point[65];
    std::size_t len = 0;
    // Only a 65-byte encoding is accepted; the format byte in front is dropped on return, leaving
    // x || y.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len) != 1 || len != 65)
        return Bytes();
    return Bytes(point + 1, point + 65);
}

bool VerifiesMessage(EVP_PKEY* key, const Bytes& message, const Bytes& signature)
{
    Bytes sig = signature;
    if (IsSM2(key)) {
        if (signature.size() != 64) return false;
        ECDSA_SIG* s = ECDSA_SIG_new();
        // The signature object takes ownership of both numbers, so freeing it frees them too.
        ECDSA_SIG_set0(s, BN_bin2bn(signature.data(), 32, nullptr), BN_bin2bn(signature.data() + 32, 32, nullptr));
        unsigned char* der = nullptr;
        const int derLen = i2d_ECDSA_SIG(s, &der);
        ECDSA_SIG_free(s);
        if (derLen <= 0) return false;
        sig.assign(der, der + derLen);
        OPENSSL_free(der);
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    if (IsSM2(key)) {
        // SM2 hashes the signer's ID ahead of the message, so the signature verifies only if the
        // signer used this same ID. 16 is its length without the terminating zero, and it has to
        // be set before the verification is initialised.
        EVP_PKEY_CTX_set1_id(pctx, kDefaultID, 16);
        EVP_MD_CTX_set_pkey_ctx(md, pctx);
    }
    const bool ok = EVP_DigestVerifyInit(md, nullptr, IsSM2(key) ? EVP_sm3() : EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, sig.data(), sig.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(md);
    // EVP_MD_CTX_set_pkey_ctx() leaves pctx with the caller, so freeing md does not release it.
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

Bytes EncryptTo(EVP_PKEY* key, const Bytes& plain)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes out;
    std::size_t len = 0;
    if (ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
        (IsSM2(key) || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1) &&
        EVP_PKEY_encrypt(ctx, nullptr, &len, plain.data(), plain.size()) == 1) {
        out.resize(len);
        if (EVP_PKEY_encrypt(ctx, out.data(), &len, plain.data(), plain.size()) == 1)
            out.resize(len);
        else
            out.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return IsSM2(key) && !out.empty() ? RawSM2Cipher(out) : out;
}

Bytes MakeCertificate(EVP_PKEY* key, const std::string& commonName)
{
    // The signing key exists only during this call, so `key` needs no private half and the
    // certificate is not self-signed.
    PKey authority(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    X509* cert = X509_new();
    // X.509 versions count from zero, so 2 means v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x5151);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_NAME* issuer = X509_get_issuer_name(cert);
    X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test CA"), -1,
                               -1, 0);
    X509_set_pubkey(cert, key);
    Bytes der;
    if (authority && X509_sign(cert, authority.get(), EVP_sha256()) > 0) {
        unsigned char* p = nullptr;
        const int n = i2d_X509(cert, &p);
        if (n > 0) der.assign(p, p + n);
        OPENSSL_free(p);
    }
    X509_free(cert);
    return der;
}

Bytes Cipher(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt)
{
    Bytes out(in.size() + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0);
    // Without padding a block mode takes whole blocks only, and the output is as long as the
    // input.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

}  // namespace keycore_test

namespace keycore_test {

// Signs the digest as it stands, adding neither message hashing nor the signer's ID. For
// VerifiesMessage() to accept the result, the digest must already be the SM3 value that covers the
// ID and the message.
Bytes SignDigestSM2(EVP_PKEY* key, const Bytes& digest)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // A DER signature with two 32-byte values takes at most 72 bytes, so 128 is enough.
    Bytes der(128);
    std::size_t len = der.size();
    const bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1 &&
                    EVP_PKEY_sign(ctx, der.data(), &len, digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return Bytes();
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
    Bytes rs(64);
    const bool split = sig && BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), 32) == 32 &&
                       BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + 32, 32) == 32;
    ECDSA_SIG_free(sig);
    return split ? rs : Bytes();
}

namespace {

// Appends a DER tag, length (below 65536) and value.
void AppendTlv(Bytes& out, unsigned char tag, const unsigned char* v, std::size_t n)
{
    out.push_back(tag);
    // The length byte stands alone below 0x80; otherwise 0x82 announces two length bytes. A length
    // of 0x0123 is written as 82 01 23.
    if (n >= 0x80) {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
    }
    out.push_back(static_cast<unsigned char>(n));
    out.insert(out.end(), v, v + n);
}

void AppendInteger(Bytes& out, const unsigned char* big, std::size_t n)
{
    BIGNUM* bn = BN_bin2bn(big, static_cast<int>(n), nullptr);
    ASN1_INTEGER* i = BN_to_ASN1_INTEGER(bn, nullptr);
    unsigned char* p = nullptr;
    // DER integers are signed and minimal: leading zeros disappear, and a zero byte is put in
    // front when the top bit is set. A 32-byte coordinate starting with 0x80 or more therefore
    // takes 35 bytes with its tag and length.
    const int len = i2d_ASN1_INTEGER(i, &p);
    if (len > 0) out.insert(out.end(), p, p + len);
    OPENSSL_free(p);
    ASN1_INTEGER_free(i);
    BN_free(bn);
}

}  // namespace

Bytes DecryptSM2(EVP_PKEY* key, const Bytes& raw)
{
    // C1 takes 64 bytes and C3 32, so anything up to 96 bytes has no encrypted data.
    if (raw.size() <= 96) return Bytes();
    // C1 || C3 || C2 as OpenSSL's SEQUENCE { x, y, C3, C2 }.
    Bytes body, der;
    AppendInteger(body, raw.data(), 32);
    AppendInteger(body, raw.data() + 32, 32);
    AppendTlv(body, 0x04, raw.data() + 64, 32);
    AppendTlv(body, 0x04, raw.data() + 96, raw.size() - 96);
    AppendTlv(der, 0x30, body.data(), body.size());

    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // More than enough room, since the plaintext is 96 bytes shorter than `raw`.
    Bytes plain(raw.size());
    std::size_t len = plain.size();
    const bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
                    EVP_PKEY_decrypt(ctx, plain.data(), &len, der.data(), der.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    plain.resize(ok ? len : 0);
    return plain;
}

// The reverse of the SM2 branch in PublicKeyFromKeyFile(). 0x20 is the length of the coordinate
// after it, and the file is 2 + 32 + 2 + 32 = 68 bytes long. A key without a 64-byte point gives
// an empty file.
Bytes SM2KeyFile(EVP_PKEY* key)
{
    Bytes point = SM2PublicPoint(key);
    if (point.size() != 64) return Bytes();
    Bytes file = {'X', 0x20};
    file.insert(file.end(), point.begin(), point.begin() + 32);
    file.push_back('Y');
    file.push_back(0x20);
    file.insert(file.end(), point.begin() + 32, point.end());
    return file;
}

}  // namespace keycore_test
