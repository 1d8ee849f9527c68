// OpenSslCheck.cpp - OpenSSL 3 on the checking side of the SKF crypto tests.
#include "OpenSslCheck.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace skf_crypto_test {

namespace {

// The array holds 17 bytes with its terminating zero, so the length 16 is passed beside it instead
// of sizeof.
const unsigned char kDefaultId[] = "1234567812345678";

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Takes ownership of bld: it is freed on success and on failure, so a caller must not free or
// reuse it. A type or parameter set that OpenSSL refuses gives an empty Pkey, which the verifiers
// turn into false.
Pkey FromParams(const char* type, OSSL_PARAM_BLD* bld)
{
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return Pkey(key);
}

// Builds the uncompressed point of 65 bytes: the mark 0x04, X in bytes 1 to 32, Y in bytes 33 to
// 64. The blob keeps a 256-bit coordinate right-aligned, so the value starts 32 bytes into its
// field.
Pkey Sm2Public(const ECCPUBLICKEYBLOB& blob)
{
    unsigned char point[65];
    point[0] = 0x04;
    std::memcpy(point + 1, blob.XCoordinate + 32, 32);
    std::memcpy(point + 33, blob.YCoordinate + 32, 32);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    // The builder keeps a pointer to point, not a copy, until FromParams turns it into a parameter
    // array. The array must therefore live until that call returns.
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
    return FromParams("SM2", bld);
}

// OpenSSL verifies DER, not the fixed-width record. Its length varies: an r with the top bit set
// takes 33 bytes, one with leading zeros fewer than 32, so the first i2d call measures and the
// second writes.
Bytes Sm2Der(const ECCSIGNATUREBLOB& sig)
{
    ECDSA_SIG* s = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes over both numbers; ECDSA_SIG_free releases them with s, and freeing
    // them here as well would be a double free.
    ECDSA_SIG_set0(s, BN_bin2bn(sig.r + 32, 32, nullptr), BN_bin2bn(sig.s + 32, 32, nullptr));
    Bytes der(static_cast<size_t>(i2d_ECDSA_SIG(s, nullptr)));
    // i2d moves the pointer it is given past the bytes written, hence the separate p.
    unsigned char* p = der.data();
    i2d_ECDSA_SIG(s, &p);
    ECDSA_SIG_free(s);
    return der;
}

}  // namespace

Bytes RandomBytes(size_t n)
{
    Bytes b(n);
    if (n) RAND_bytes(b.data(), static_cast<int>(n));
    return b;
}

Bytes Digest(const char* name, const Bytes& data)
{
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
    EVP_MD_free(md);
    // The buffer starts at the largest digest size and shrinks to the real one, such as 32 bytes
    // for SM3 and 20 for SHA1.
    out.resize(len);
    return out;
}

// The result is empty when the final step fails: bad padding on decryption, or without padding an
// input that is no multiple of 16. For example, 20 bytes encrypted with padding give 16 from the
// update and 16 from the final call.
Bytes Sm4(const char* cipher, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt, bool padding)
{
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, cipher, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0, tail = 0;
    EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    if (EVP_CipherFinal_ex(ctx, out.data() + n, &tail) != 1) out.clear();
    else out.resize(static_cast<size_t>(n + tail));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    return out;
}

bool VerifySm2Message(const ECCPUBLICKEYBLOB& pub, const Bytes& message, const ECCSIGNATUREBLOB& sig)
{
    Pkey key = Sm2Public(pub);
    if (!key) return false;
    const Bytes der = Sm2Der(sig);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    // The ID goes into the key context, and that context into md, before the verification starts,
    // because the ID is part of Z, which is hashed ahead of the message.
    EVP_PKEY_CTX_set1_id(pctx, kDefaultId, 16);
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(md, der.data(), der.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(md);
    // EVP_MD_CTX_set_pkey_ctx leaves pctx with the caller, so it is freed here, after md has
    // stopped using it.
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

bool VerifySm2Digest(const ECCPUBLICKEYBLOB& pub, const Bytes& digest, const ECCSIGNATUREBLOB& sig)
{
    Pkey key = Sm2Public(pub);
    if (!key) return false;
    const Bytes der = Sm2Der(sig);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    // EVP_PKEY_verify does no hashing: the digest is used as e directly, so neither the ID nor Z
    // enters. A caller who wants them has to hash them in first.
    const bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 &&
                    EVP_PKEY_verify(ctx, der.data(), der.size(), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

bool VerifyRsaSha256(const RSAPUBLICKEYBLOB& pub, const Bytes& message, const Bytes& sig)
{
    const int k = static_cast<int>(pub.BitLen / 8);
    // The modulus is right-aligned in its field. With 1024 bits k is 128, so reading starts 128
    // bytes before the end of the field.
    BIGNUM* n = BN_bin2bn(pub.Modulus + sizeof pub.Modulus - k, k, nullptr);
    BIGNUM* e = BN_bin2bn(pub.PublicExponent, sizeof pub.PublicExponent, nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    Pkey key = FromParams("RSA", bld);
    // The builder refers to n and e without copying them, so they may be freed after FromParams
    // has built the key, not before.
    BN_free(n);
    BN_free(e);
    if (!key) return false;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(md, sig.data(), sig.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

Sm2Pair NewSm2Pair()
{
    Sm2Pair pair;
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    BIGNUM* d = nullptr;
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d);
    pair.d.assign(32, 0);
    // Pads d on the left to 32 bytes; a plain conversion would drop leading zeros and shift a
    // short d.
    BN_bn2binpad(d, pair.d.data(), 32);
    BN_clear_free(d);
    unsigned char point[65];
    size_t len = 0;
    EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len);
    pair.pub.BitLen = 256;
    // The exported point starts with 0x04, so X is at offset 1 and Y at 33; both go to the
    // right-hand 32 bytes of their fields.
    std::memcpy(pair.pub.XCoordinate + 32, point + 1, 32);
    std::memcpy(pair.pub.YCoordinate + 32, point + 33, 32);
    return pair;
}

Bytes RsaImportPlaintext(int bits, Bytes* modulus)
{
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
    const size_t k = static_cast<size_t>(bits) / 8;
    // Exports one number of the key as big-endian bytes, left-padded with zeros to the fixed
    // width, so that the offsets of the following parts do not depend on the values. For 1024 bits
    // the parts add up to 128 + 4 + 128 + 5 * 64 = 580 bytes.
    auto part = [&](const char* name, size_t width) {
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(key.get(), name, &bn);
        Bytes b(width, 0);
        BN_bn2binpad(bn, b.data(), static_cast<int>(width));
        BN_clear_free(bn);
        return b;
    };
    Bytes out;
    for (const auto& p : {std::make_pair(OSSL_PKEY_PARAM_RSA_N, k), std::make_pair(OSSL_PKEY_PARAM_RSA_E, size_t(4)),
                          std::make_pair(OSSL_PKEY_PARAM_RSA_D, k), std::make_pair(OSSL_PKEY_PARAM_RSA_FACTOR1, k / 2),
                          std::make_pair(OSSL_PKEY_PARAM_RSA_FACTOR2, k / 2),
                          std::make_pair(OSSL_PKEY_PARAM_RSA_EXPONENT1, k / 2),
                          std::make_pair(OSSL_PKEY_PARAM_RSA_EXPONENT2, k / 2),
                          std::make_pair(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k / 2)}) {
        const Bytes b = part(p.first, p.second);
        out.insert(out.end(), b.begin(), b.end());
    }
    *modulus = Bytes(out.begin(), out.begin() + static_cast<long>(k));
    return out;
}

// The block is 00 02, the filler, 00, the data. With k = 128 and 16 data bytes the filler has 109
// bytes at 2 to 110, the zero stays at 111 and the data starts at 112. Data must be at most k - 11
// bytes to leave the 8 filler bytes that PKCS#1 asks for; a larger size could wrap padLen.
Bytes Pkcs1Type2(size_t k, const Bytes& data)
{
    Bytes block(k, 0);
    block[1] = 0x02;
    const size_t padLen = k - data.size() - 3;
    for (size_t i = 0; i < padLen; ++i) {
        // Zero is drawn again, because the first zero after the type byte marks the end of the
        // filler.
        unsigned char r = 0;
        while (r == 0) RAND_bytes(&r, 1);
        block[2 + i] = r;
    }
    std::memcpy(block.data() + k - data.size(), data.data(), data.size());
    return block;
}

Bytes MakeCertificate(const std::string& subject, bool selfSigned)
{
    Pkey subjectKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    // The CA key exists only during this call, so nothing can later check the signature of an
    // issued certificate. It stays empty for a self-signed one, where issuer and subject are equal
    // and the subject key signs.
    Pkey caKey(selfSigned ? nullptr : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    X509* x = X509_new();
    // X.509 counts versions from zero: 2 means v3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 0x2026);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subject.c_str()), -1,
                               -1, 0);
    X509_set_subject_name(x, name);
    X509_NAME* issuer = X509_NAME_new();
    X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(selfSigned ? subject.c_str() : "QX Test CA"), -1,
                               -1, 0);
    X509_set_issuer_name(x, issuer);
    X509_set_pubkey(x, subjectKey.get());
    // Signing comes last because the signature covers the names, dates, serial number and public
    // key set above.
    X509_sign(x, selfSigned ? subjectKey.get() : caKey.get(), EVP_sha256());
    Bytes der(static_cast<size_t>(i2d_X509(x, nullptr)));
    unsigned char* p = der.data();
    i2d_X509(x, &p);
    // The certificate holds its own copies of both names, so the originals are freed here.
    X509_NAME_free(name);
    X509_NAME_free(issuer);
    X509_free(x);
    return der;
}

std::string Hex(const Bytes& b, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

}  // namespace skf_crypto_test
