// Certificates through the exported functions: the decoded fields checked
// against OpenSSL's view of certificates made here, the length rules, and
// verification with the certificate's key.
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

using namespace qxtest;

namespace {

// Makes a fresh key per test, wraps it in a self-signed certificate, encodes that as DER and hands
// the bytes to the library through qxa(). OpenSSL builds the certificates and supplies expected
// field values, while the SHA-1 and SM2 tests also call the library's own hash and signing
// functions. decode() collects the outputs of one call so that tests can compare them field by
// field. The test bodies own the key and the certificate and free both at the end.
EVP_PKEY* generateKey(const char* type, int bits) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY_keygen_init(ctx);
    // Only RSA takes a size here; the SM2 caller passes 0 because its curve fixes the size.
    if (bits > 0) EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_generate(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// A self-signed certificate; withSki adds a subject key identifier.
X509* makeCertificate(EVP_PKEY* key, const char* md, bool withSki) {
    X509* cert = X509_new();
    // Versions are encoded from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    // Five bytes with the top bit clear, so the DER INTEGER needs no leading zero: 02 05 01 23 45
    // 67 89.
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), 0x0123456789ULL);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test Bank"), -1, -1, 0);
    // Two three-byte UTF-8 characters followed by ASCII, so the decoder has to bring multi-byte
    // text back unchanged.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("\xE5\xBC\xA0\xE4\xB8\x89 Zhang San"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    if (withSki) {
        X509V3_CTX v3;
        // "hash" derives the identifier from the subject certificate's public key, so the key must
        // be set and this context must point at cert before the extension is made.
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_key_identifier, "hash");
        X509_add_ext(cert, ext, -1);
        // X509_add_ext stores a copy, so the original is still ours to free.
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the names, dates, key and extension set
    // above. X509_sign returns the signature's size, or 0 on failure.
    EXPECT_GT(X509_sign(cert, key, EVP_get_digestbyname(md)), 0);
    return cert;
}

Bytes der(X509* cert) {
    unsigned char* p = nullptr;
    // With p null, OpenSSL allocates the buffer and returns its length; the bytes are copied out
    // so that it can be freed here.
    int n = i2d_X509(cert, &p);
    Bytes out(p, p + n);
    OPENSSL_free(p);
    return out;
}

Bytes nameDer(const X509_NAME* name) {
    unsigned char* p = nullptr;
    int n = i2d_X509_NAME(name, &p);
    Bytes out(p, p + n);
    OPENSSL_free(p);
    return out;
}

// Outputs of one decode call. Fields 0 to 4 are the common name, serial number, key identifier,
// subject and issuer, in argument order, and lengths runs parallel to them.
struct Decoded {
    short result = 0;
    Bytes fields[5];
    int lengths[5] = {0};
    unsigned long keyAlg = 99;
};

// The buffers hold 2048 bytes whatever room says, so a smaller room tests the length check without
// a real overrun. A room above 2048 would promise memory that is not there.
Decoded decode(const Bytes& cert, int room = 2048) {
    Decoded d;
    for (int i = 0; i < 5; ++i) {
        d.fields[i].assign(2048, 0);
        d.lengths[i] = room;
    }
    d.result = qxa().QXA_DecodeX509Cert(cert.data(), static_cast<int>(cert.size()), d.fields[0].data(), &d.lengths[0],
                                        d.fields[1].data(), &d.lengths[1], d.fields[2].data(), &d.lengths[2],
                                        d.fields[3].data(), &d.lengths[3], d.fields[4].data(), &d.lengths[4], &d.keyAlg);
    // Lengths go in as room and come back as the size of the content, so this trims the unused
    // tail of each field.
    for (int i = 0; i < 5; ++i) d.fields[i].resize(static_cast<std::size_t>(d.lengths[i]));
    return d;
}

}  // namespace

TEST(X509Decode, FieldsMatchOpenSslsView) {
    EVP_PKEY* key = generateKey("RSA", 2048);
    X509* cert = makeCertificate(key, "SHA256", true);
    Decoded d = decode(der(cert));
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(std::string(d.fields[0].begin(), d.fields[0].end()), "\xE5\xBC\xA0\xE4\xB8\x89 Zhang San");
    EXPECT_EQ(toHex(d.fields[1]), "02050123456789") << "serial number as a DER INTEGER";
    // The get0 calls return pointers into cert, so they are not freed and must not be used after
    // X509_free.
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert);
    EXPECT_EQ(toHex(d.fields[2]), toHex(ASN1_STRING_get0_data(ski), static_cast<std::size_t>(ASN1_STRING_length(ski))));
    EXPECT_EQ(d.fields[3], nameDer(X509_get_subject_name(cert)));
    EXPECT_EQ(d.fields[4], nameDer(X509_get_issuer_name(cert)));
    EXPECT_EQ(d.keyAlg, static_cast<unsigned long>(QXA_ASYM_RSA2048));
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST(X509Decode, WithoutKeyIdentifierTheIdIsSha1OfThePublicKey) {
    EVP_PKEY* key = generateKey("RSA", 1024);
    X509* cert = makeCertificate(key, "SHA256", false);
    Decoded d = decode(der(cert));
    ASSERT_EQ(d.result, 1);
    // The hash covers only the key bits: the tag, the length and the unused-bits byte of the BIT
    // STRING are not part of this data.
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
    Bytes expected(20);
    ASSERT_NE(qxa().QXA_Hash(QXA_HASH_SHA1, ASN1_STRING_get0_data(bits), ASN1_STRING_length(bits), expected.data()), 0);
    EXPECT_EQ(d.fields[2], expected);
    EXPECT_EQ(d.keyAlg, static_cast<unsigned long>(QXA_ASYM_RSA1024));
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST(X509Decode, LengthQueriesSmallBuffersAndGarbage) {
    EVP_PKEY* key = generateKey("RSA", 1024);
    X509* cert = makeCertificate(key, "SHA256", true);
    Bytes bytes = der(cert);
    Bytes subject = nameDer(X509_get_subject_name(cert));

    // Null buffers ask for the lengths; null pairs are skipped.
    int subjectLen = 0, issuerLen = 0;
    ASSERT_EQ(qxa().QXA_DecodeX509Cert(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, &subjectLen, nullptr, &issuerLen, nullptr),
              1);
    EXPECT_EQ(subjectLen, static_cast<int>(subject.size()));
    // The certificate is self-signed, so the issuer has the same encoding as the subject.
    EXPECT_EQ(issuerLen, static_cast<int>(subject.size()));

    // A buffer too small for its field: that length becomes 0, nothing is
    // written past the room given, the result is 0; the other fields are set.
    Decoded d = decode(bytes, static_cast<int>(subject.size()) - 1);
    // Room is one byte short for the subject and for the equally long issuer.
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.lengths[3], 0);
    EXPECT_EQ(d.lengths[4], 0);
    // The serial still fits: a tag byte, a length byte and five value bytes.
    EXPECT_EQ(d.lengths[1], 7);

    // Trailing bytes after the certificate are ignored (key files are padded).
    Bytes padded = bytes;
    // The outer SEQUENCE carries its own length, which tells where the certificate ends and the
    // padding starts.
    padded.insert(padded.end(), 64, 0);
    EXPECT_EQ(decode(padded).result, 1);

    // Not a certificate: every length is 0.
    Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x05};
    // The bytes are valid DER, a SEQUENCE holding the INTEGER 5, so it is the certificate
    // structure that is wrong and not the encoding.
    Decoded g = decode(garbage);
    EXPECT_EQ(g.result, 0);
    for (int len : g.lengths) EXPECT_EQ(len, 0);
    // Decoded starts keyAlg at 99, so 0 shows that the library wrote it.
    EXPECT_EQ(g.keyAlg, 0u);
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST(X509Verify, RsaSignatureWithTheCertificatesKey) {
    EVP_PKEY* key = generateKey("RSA", 2048);
    X509* cert = makeCertificate(key, "SHA256", true);
    Bytes bytes = der(cert);
    Bytes message = bytesOf("<T><D><M><k>amount</k><v>100.00</v></M></D></T>");
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No padding mode is set, so OpenSSL signs with its RSA default, PKCS #1 v1.5.
    EVP_DigestSignInit_ex(ctx, nullptr, "SHA256", nullptr, nullptr, key, nullptr);
    // An RSA signature is as long as the modulus: 2048 bits are 256 bytes.
    Bytes sig(256);
    std::size_t n = sig.size();
    ASSERT_EQ(EVP_DigestSign(ctx, sig.data(), &n, message.data(), message.size()), 1);
    EVP_MD_CTX_free(ctx);

    auto verify = [&](const Bytes& m, const Bytes& s, QXA_HashAID id) {
        return qxa().QXA_VerifyUseX509Cert(bytes.data(), static_cast<int>(bytes.size()), m.data(),
                                           static_cast<int>(m.size()), s.data(), static_cast<int>(s.size()), id);
    };
    EXPECT_NE(verify(message, sig, QXA_HASH_SHA256), 0);
    // A correct signature under the wrong hash must fail: the digest differs, and so does the hash
    // identifier inside the padding.
    EXPECT_EQ(verify(message, sig, QXA_HASH_SHA1), 0);
    Bytes changed = message;
    // Flips one bit, turning '<' (0x3c) into '=' (0x3d), so the length stays the same and only the
    // content differs.
    changed[3] ^= 1;
    EXPECT_EQ(verify(changed, sig, QXA_HASH_SHA256), 0);
    Bytes garbage = {0x30, 0x00};
    EXPECT_EQ(qxa().QXA_VerifyUseX509Cert(garbage.data(), 2, message.data(), static_cast<int>(message.size()),
                                          sig.data(), static_cast<int>(sig.size()), QXA_HASH_SHA256),
              0);
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST(X509Verify, Sm2SignatureOverZAndMessage) {
    EVP_PKEY* key = generateKey("SM2", 0);
    // If OpenSSL cannot make an SM2 key, the test ends here, before the null key is used.
    ASSERT_NE(key, nullptr);
    X509* cert = makeCertificate(key, "SM3", true);
    Bytes bytes = der(cert);
    Decoded d = decode(bytes);
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(d.keyAlg, static_cast<unsigned long>(QXA_ASYM_SM2));

    // Sign as the key does: e = SM3(Z || message), Z with the default user ID.
    BIGNUM* priv = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, "priv", &priv), 1);
    Bytes d32(32);
    // Pads on the left to 32 bytes; without that, a private value with leading zero bytes would
    // come out shorter and be misplaced in d32.
    BN_bn2binpad(priv, d32.data(), 32);
    BN_free(priv);
    unsigned char point[65];
    std::size_t pointLen = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(key, "pub", point, sizeof point, &pointLen), 1);
    Bytes z(32);
    int zLen = 0;
    // The point is uncompressed: one format byte, then X at offset 1 and Y at offset 33, 32 bytes
    // each.
    ASSERT_NE(qxa().QXA_SM3ZA(point + 1, 32, point + 33, 32, z.data(), &zLen), 0);
    Bytes message = bytesOf("trade confirmation 42");
    Bytes input = z;
    input.insert(input.end(), message.begin(), message.end());
    Bytes e(32), sig(64);
    ASSERT_NE(qxa().QXA_Hash(QXA_HASH_SM3, input.data(), static_cast<int>(input.size()), e.data()), 0);
    ASSERT_EQ(qxa().QXA_SM2_Sign(d32.data(), e.data(), 32, sig.data(), 64), 1);

    // The verifier gets the plain message, not e, so it has to work out Z from the certificate's
    // public key by itself.
    EXPECT_NE(qxa().QXA_VerifyUseX509Cert(bytes.data(), static_cast<int>(bytes.size()), message.data(),
                                          static_cast<int>(message.size()), sig.data(), 64, QXA_HASH_SM3),
              0);
    message[0] ^= 1;
    EXPECT_EQ(qxa().QXA_VerifyUseX509Cert(bytes.data(), static_cast<int>(bytes.size()), message.data(),
                                          static_cast<int>(message.size()), sig.data(), 64, QXA_HASH_SM3),
              0);
    X509_free(cert);
    EVP_PKEY_free(key);
}
