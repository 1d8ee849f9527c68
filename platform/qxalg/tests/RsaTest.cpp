// RSA through the exported functions: PKCS#1 v1.5 blocks against RFC 8017's
// DigestInfo encodings, and every operation cross-checked with OpenSSL on a
// key the library generated.
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>

using namespace qxtest;

namespace {

// RFC 8017 section 9.2, note 1; SM3 with OID 1.2.156.10197.1.401.
struct DigestInfoCase {
    // Id passed to the library; the failure messages print it to tell the cases apart.
    QXA_HashAID id;
    // Length of the bare hash in bytes. It equals the last byte of the prefix, for example 0x20
    // for 32.
    int size;
    // DER bytes that precede the hash, in hex. For SHA-256 they are 19 bytes: 30 31 opens a
    // sequence of 49 bytes (17 more prefix bytes plus the 32 of the hash), 30 0d holds the
    // algorithm, and 04 20 announces the hash.
    const char* prefix;
};
const DigestInfoCase kDigestInfos[] = {
    {QXA_HASH_MD2, 16, "3020300c06082a864886f70d020205000410"},
    {QXA_HASH_MD4, 16, "3020300c06082a864886f70d020405000410"},
    {QXA_HASH_MD5, 16, "3020300c06082a864886f70d020505000410"},
    {QXA_HASH_SHA1, 20, "3021300906052b0e03021a05000414"},
    {QXA_HASH_SHA256, 32, "3031300d060960864801650304020105000420"},
    {QXA_HASH_SHA384, 48, "3041300d060960864801650304020205000430"},
    {QXA_HASH_SHA512, 64, "3051300d060960864801650304020305000440"},
    {QXA_HASH_SM3, 32, "3030300c06082a811ccf5501831105000420"},
};

// A generated key, kept for the whole suite (generation is slow).
struct KeyPair {
    // Numbers are big-endian and right-aligned in fixed-width fields, so a 1024-bit modulus fills
    // the last 128 of its 256 bytes.
    R_RSA_PRIVATE_KEY priv{};
    R_RSA_PUBLIC_KEY pub{};
    Bytes keyFile;      // key-file public key
    // A plain pointer with no destructor behind it: copies of a KeyPair share the one OpenSSL key,
    // so no copy may free it while another is in use.
    EVP_PKEY* pkey = nullptr;  // the same key in OpenSSL
    // Modulus length in bytes, 128 or 256 for the keys used here; it is also the length of a
    // ciphertext or signature.
    int k = 0;
};

// Rebuilds the key from the record's own numbers, so that OpenSSL can serve as an independent
// check. BN_bin2bn ignores leading zeros, which lets the full field widths be passed for any key
// size.
EVP_PKEY* toOpenSsl(const R_RSA_PRIVATE_KEY& key) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    // The builder refers to the pushed number until the parameters are made, so the lambda returns
    // it for freeing later instead of freeing it at once.
    auto push = [&](const char* name, const unsigned char* p, int n) {
        BIGNUM* bn = BN_bin2bn(p, n, nullptr);
        OSSL_PARAM_BLD_push_BN(bld, name, bn);
        return bn;
    };
    BIGNUM* bns[] = {
        push(OSSL_PKEY_PARAM_RSA_N, key.modulus, 256),          push(OSSL_PKEY_PARAM_RSA_E, key.publicExponent, 256),
        push(OSSL_PKEY_PARAM_RSA_D, key.exponent, 256),         push(OSSL_PKEY_PARAM_RSA_FACTOR1, key.prime[0], 128),
        push(OSSL_PKEY_PARAM_RSA_FACTOR2, key.prime[1], 128),   push(OSSL_PKEY_PARAM_RSA_EXPONENT1, key.primeExponent[0], 128),
        push(OSSL_PKEY_PARAM_RSA_EXPONENT2, key.primeExponent[1], 128),
        push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, key.coefficient, 128)};
    // Copies the values into one parameter array; from here on the numbers may be freed.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // Starts as null so that a failed import is visible to the caller; makeKeyPair checks for it.
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    for (BIGNUM* bn : bns) BN_free(bn);
    return pkey;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions return without a value, which a
// function returning a KeyPair does not allow.
KeyPair makeKeyPair(int bits) {
    KeyPair kp;
    int len = 0;
    EXPECT_NE(qxa().QXA_RSA_GenKey(bits, &kp.priv, &len), 0);
    // The record has a fixed size whatever the key length: three fields of 256 bytes and five of
    // 128 make 1408, and the rest is the bit count.
    EXPECT_EQ(len, 1410);
    kp.k = bits / 8;
    kp.pub.bits = kp.priv.bits;
    std::memcpy(kp.pub.modulus, kp.priv.modulus, 256);
    std::memcpy(kp.pub.exponent, kp.priv.publicExponent, 256);
    // Key-file layout: 0xEE, the low byte of the modulus length, the modulus, then five bytes
    // ending in the exponent 01 00 01. That makes 2 + 128 + 5 = 135 bytes for 1024 bits and 263
    // for 2048.
    kp.keyFile.push_back(0xEE);
    kp.keyFile.push_back(static_cast<unsigned char>(kp.k & 0xFF));
    // Skips the zero bytes in front of the right-aligned modulus, which the key file does not
    // carry.
    kp.keyFile.insert(kp.keyFile.end(), kp.priv.modulus + 256 - kp.k, kp.priv.modulus + 256);
    for (unsigned char b : {0x65, 0x03, 0x01, 0x00, 0x01}) kp.keyFile.push_back(b);
    kp.pkey = toOpenSsl(kp.priv);
    EXPECT_NE(kp.pkey, nullptr);
    return kp;
}

// Generated on first use and shared by all later callers. A test that needs a damaged key must
// change a copy, as the refusal tests do.
const KeyPair& key1024() {
    static KeyPair kp = makeKeyPair(1024);
    return kp;
}

const KeyPair& key2048() {
    static KeyPair kp = makeKeyPair(2048);
    return kp;
}

// OpenSSL's default RSA signature padding is PKCS#1 v1.5, which uses no random bytes, so the
// result can be compared byte for byte. The first EVP_DigestSign only asks for the size; the
// second signs and sets the actual length.
Bytes opensslSign(EVP_PKEY* pkey, const char* md, const Bytes& message) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestSignInit_ex(ctx, nullptr, md, nullptr, nullptr, pkey, nullptr), 1);
    std::size_t n = 0;
    EVP_DigestSign(ctx, nullptr, &n, message.data(), message.size());
    Bytes sig(n);
    EXPECT_EQ(EVP_DigestSign(ctx, sig.data(), &n, message.data(), message.size()), 1);
    EVP_MD_CTX_free(ctx);
    sig.resize(n);
    return sig;
}

Bytes opensslCrypt(EVP_PKEY* pkey, bool encrypt, int padding, const Bytes& in) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    EXPECT_EQ(encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx), 1);
    // The padding can be set only once the context has been initialized for an operation.
    EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
    Bytes out(512);
    // Goes in as the capacity and comes back as the bytes produced, which after removing padding
    // is the length of the message rather than of the modulus.
    std::size_t n = out.size();
    int rc = encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &n, in.data(), in.size())
                     : EVP_PKEY_decrypt(ctx, out.data(), &n, in.data(), in.size());
    EXPECT_EQ(rc, 1);
    EVP_PKEY_CTX_free(ctx);
    out.resize(n);
    return out;
}

}  // namespace

TEST(RsaPadding, Type1BlockCarriesTheDigestInfoOfEachHash) {
    for (const DigestInfoCase& c : kDigestInfos) {
        // The block only embeds the hash, so an arbitrary fill of the right length will do.
        Bytes hash(static_cast<std::size_t>(c.size), 0x5A);
        Bytes block(128);
        ASSERT_NE(qxa().QXA_RSA_Sign_PKCS1Padding(c.id, hash.data(), c.size, 128, block.data()), 0) << c.id;
        Bytes t = hex(c.prefix);
        t.insert(t.end(), hash.begin(), hash.end());
        Bytes expected = {0x00, 0x01};
        // Three bytes go to 00 01 and the closing 00; FF fills the rest. For SHA-256 the
        // DigestInfo has 19 + 32 = 51 bytes, which leaves 74 bytes of FF.
        expected.insert(expected.end(), 128 - 3 - t.size(), 0xFF);
        expected.push_back(0x00);
        expected.insert(expected.end(), t.begin(), t.end());
        EXPECT_EQ(toHex(block), toHex(expected)) << c.id;
    }
}

TEST(RsaPadding, BareBlockForIds9And10AndRefusals) {
    Bytes data = hex("00112233445566778899");
    Bytes block(64);
    ASSERT_NE(qxa().QXA_RSA_Sign_PKCS1Padding(QXA_HASH_PKCS1_RAW, data.data(), 10, 64, block.data()), 0);
    // No DigestInfo here: 64 - 3 - 10 leaves 51 bytes of FF before the data.
    EXPECT_EQ(toHex(block), "0001" + std::string(2 * 51, 'f') + "00" + "00112233445566778899");
    Bytes hash(32, 1);
    EXPECT_EQ(qxa().QXA_RSA_Sign_PKCS1Padding(QXA_HASH_SHA256, hash.data(), 32, 61, block.data()), 0)
        << "no room for 8 bytes of padding";
    // The smallest block that fits: 51 bytes of DigestInfo plus 3 fixed bytes plus the minimum of
    // 8 bytes of FF make 62.
    EXPECT_NE(qxa().QXA_RSA_Sign_PKCS1Padding(QXA_HASH_SHA256, hash.data(), 32, 62, block.data()), 0);
    EXPECT_EQ(qxa().QXA_RSA_Sign_PKCS1Padding(QXA_HASH_SHA256, hash.data(), 20, 128, block.data()), 0)
        << "hash of the wrong length";
    EXPECT_EQ(qxa().QXA_RSA_Sign_PKCS1Padding(static_cast<QXA_HashAID>(11), hash.data(), 32, 128, block.data()), 0);
}

TEST(RsaKeys, GeneratedRecordHoldsAConsistentKey) {
    const KeyPair& kp = key1024();
    EXPECT_EQ(kp.priv.bits, 1024);
    EXPECT_EQ(toHex(kp.priv.publicExponent + 252, 4), "00010001");
    BIGNUM* n = BN_bin2bn(kp.priv.modulus, 256, nullptr);
    BIGNUM* p = BN_bin2bn(kp.priv.prime[0], 128, nullptr);
    BIGNUM* q = BN_bin2bn(kp.priv.prime[1], 128, nullptr);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* pq = BN_new();
    BN_mul(pq, p, q, ctx);
    // The modulus must be the product of the two stored primes, and its top bit must be set for it
    // to count as a full 1024 bits.
    EXPECT_EQ(BN_cmp(pq, n), 0);
    EXPECT_EQ(BN_num_bits(n), 1024);
    BN_free(n), BN_free(p), BN_free(q), BN_free(pq), BN_CTX_free(ctx);
    // Passes the shared key itself as the output, so the refusal has to come before anything is
    // written; otherwise the later tests would work on a ruined key.
    EXPECT_EQ(qxa().QXA_RSA_GenKey(512, const_cast<R_RSA_PRIVATE_KEY*>(&kp.priv), nullptr), 0);
    EXPECT_EQ(qxa().QXA_RSA_GenKey(1024, nullptr, nullptr), 0);
}

TEST(RsaKeys, AsymmetricKeyBits) {
    const std::pair<QXA_AsymAID, int> bits[] = {{QXA_ASYM_RSA1024, 1024}, {QXA_ASYM_RSA2048, 2048},
                                                {QXA_ASYM_RSA4096, 4096}, {QXA_ASYM_EC192, 192},
                                                {QXA_ASYM_EC256, 256},    {QXA_ASYM_EC384, 384},
                                                {QXA_ASYM_SM2, 256},      {static_cast<QXA_AsymAID>(5), 0}};
    // The last entry, 5, belongs to no key type and must give 0.
    for (const auto& b : bits) EXPECT_EQ(qxa().QXA_GetAsymKeyBits(b.first), b.second) << b.first;
}

TEST(RsaSignature, PrivateOperationOnThePaddedBlockIsOpenSslsSignature) {
    const KeyPair& kp = key1024();
    Bytes message = bytesOf("transfer 100.00 to account 6222");
    Bytes digest(32);
    ASSERT_NE(qxa().QXA_Hash(QXA_HASH_SHA256, message.data(), static_cast<int>(message.size()), digest.data()), 0);
    Bytes block(128), sig(128);
    ASSERT_NE(qxa().QXA_RSA_Sign_PKCS1Padding(QXA_HASH_SHA256, digest.data(), 32, 128, block.data()), 0);
    // The last argument 0 asks for the bare private operation, which returns 1 on success. Applied
    // to a padded block, it is exactly a PKCS#1 v1.5 signature.
    ASSERT_EQ(qxa().QXA_RSA_PriKey_Decrypt_RSAEuro(&kp.priv, block.data(), 128, sig.data(), 0), 1);
    EXPECT_EQ(sig, opensslSign(kp.pkey, "SHA256", message));

    // Verification in each of its forms.
    EXPECT_NE(qxa().QXA_RSA_Verify_RSAEuro(&kp.pub, QXA_HASH_SHA256, message.data(), static_cast<int>(message.size()), 1,
                                           sig.data(), 128),
              0);
    // The flag 0 after the length says the data is already the digest; the call above passes 1 and
    // lets the library hash the message.
    EXPECT_NE(qxa().QXA_RSA_Verify_RSAEuro(&kp.pub, QXA_HASH_SHA256, digest.data(), 32, 0, sig.data(), 128), 0);
    // With QXA_HASH_NONE the data is the complete padded block, so nothing is added before the
    // comparison.
    EXPECT_NE(qxa().QXA_RSA_Verify_QXKey(kp.keyFile.data(), static_cast<int>(kp.keyFile.size()), QXA_HASH_NONE,
                                         block.data(), 128, 0, sig.data(), 128),
              0);
    EXPECT_NE(qxa().QXA_RSA_Verify_QXKey(kp.keyFile.data(), 135, QXA_HASH_SHA256, message.data(),
                                         static_cast<int>(message.size()), 1, sig.data(), 128),
              0);

    // Failures: another hash, changed data, changed signature, short signature.
    EXPECT_EQ(qxa().QXA_RSA_Verify_RSAEuro(&kp.pub, QXA_HASH_SHA1, message.data(), static_cast<int>(message.size()), 1,
                                           sig.data(), 128),
              0);
    message[0] ^= 1;
    EXPECT_EQ(qxa().QXA_RSA_Verify_RSAEuro(&kp.pub, QXA_HASH_SHA256, message.data(), static_cast<int>(message.size()), 1,
                                           sig.data(), 128),
              0);
    // Each change is undone before the next, so every refusal has a single cause.
    message[0] ^= 1;
    sig[127] ^= 1;
    EXPECT_EQ(qxa().QXA_RSA_Verify_RSAEuro(&kp.pub, QXA_HASH_SHA256, message.data(), static_cast<int>(message.size()), 1,
                                           sig.data(), 128),
              0);
    sig[127] ^= 1;
    EXPECT_EQ(qxa().QXA_RSA_Verify_RSAEuro(&kp.pub, QXA_HASH_SHA256, message.data(), static_cast<int>(message.size()), 1,
                                           sig.data(), 127),
              0);
}

TEST(RsaSignature, Sha1VerificationOfAnOpenSslSignatureWithRecordKey) {
    // The protected line verifies the key's SHA-1 signature with a record key.
    const KeyPair& kp = key1024();
    // Signer and verifier each hash these bytes themselves; 135 is also the length of a 1024-bit
    // key file.
    Bytes message(135, 0x42);
    Bytes sig = opensslSign(kp.pkey, "SHA1", message);
    EXPECT_NE(qxa().QXA_RSA_Verify_RSAEuro(&kp.pub, QXA_HASH_SHA1, message.data(), 135, 1, sig.data(), 128), 0);
}

TEST(RsaEncryption, KeyFileEncryptionDecryptsWithOpenSsl) {
    for (const KeyPair* kp : {&key1024(), &key2048()}) {
        Bytes secret = hex("00112233445566778899aabbccddeeff");
        Bytes out(static_cast<std::size_t>(kp->k));
        // A 2048-bit key-file key carries 0x00 as its length byte; its length
        // (263) comes from the caller.
        EXPECT_EQ(kp->keyFile[1], kp->k == 256 ? 0x00 : 0x80);
        // The last argument 1 selects type-2 padding. Its random bytes change the ciphertext on
        // every call, so the check is to decrypt it, not to compare it with OpenSSL's.
        ASSERT_NE(qxa().QXA_RSA_PubKey_Encrypt_QXKey(kp->keyFile.data(), static_cast<int>(kp->keyFile.size()),
                                                     secret.data(), 16, out.data(), 1),
                  0);
        EXPECT_EQ(opensslCrypt(kp->pkey, false, RSA_PKCS1_PADDING, out), secret);

        // The library's own private operation removes the padding too.
        Bytes plain(static_cast<std::size_t>(kp->k));
        // With padding removal on, the return value is the length of the plaintext, 16 here,
        // instead of 1; the buffer is cut to it before comparing.
        EXPECT_EQ(qxa().QXA_RSA_PriKey_Decrypt_RSAEuro(&kp->priv, out.data(), kp->k, plain.data(), 1), 16);
        plain.resize(16);
        EXPECT_EQ(plain, secret);
    }
}

TEST(RsaEncryption, RawOperationsAgreeWithOpenSsl) {
    const KeyPair& kp = key1024();
    Bytes input(128);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<unsigned char>(i + 1);
    input[0] = 0x00;  // below the modulus
    // Without padding RSA is deterministic, so both key formats must yield exactly OpenSSL's
    // bytes.
    Bytes viaFile(128), viaRecord(128);
    ASSERT_NE(qxa().QXA_RSA_PubKey_Encrypt_QXKey(kp.keyFile.data(), 135, input.data(), 128, viaFile.data(), 0), 0);
    ASSERT_NE(qxa().QXA_RSA_PubKey_Encrypt_RSAEuro(&kp.pub, input.data(), 128, viaRecord.data(), 0), 0);
    Bytes expected = opensslCrypt(kp.pkey, true, RSA_NO_PADDING, input);
    EXPECT_EQ(viaFile, expected);
    EXPECT_EQ(viaRecord, expected);
    Bytes back(128);
    ASSERT_EQ(qxa().QXA_RSA_PriKey_Decrypt_RSAEuro(&kp.priv, expected.data(), 128, back.data(), 0), 1);
    EXPECT_EQ(back, input);

    // A short input is a left-padded number; the output keeps its leading zeros.
    Bytes two = hex("02"), out(128);
    ASSERT_NE(qxa().QXA_RSA_PubKey_Encrypt_RSAEuro(&kp.pub, two.data(), 1, out.data(), 0), 0);
    // OpenSSL's unpadded mode takes only input as long as the modulus, so the one-byte number is
    // written out as 127 zeros and a 2.
    Bytes padded(128, 0);
    padded[127] = 2;
    EXPECT_EQ(out, opensslCrypt(kp.pkey, true, RSA_NO_PADDING, padded));
}

TEST(RsaEncryption, Refusals) {
    const KeyPair& kp = key1024();
    Bytes input(129, 1), out(256);
    EXPECT_EQ(qxa().QXA_RSA_PubKey_Encrypt_QXKey(kp.keyFile.data(), 135, input.data(), 129, out.data(), 0), 0)
        << "longer than the modulus";
    // This is 2^1024 - 1, which no 1024-bit modulus can exceed.
    Bytes allOnes(128, 0xFF);
    EXPECT_EQ(qxa().QXA_RSA_PubKey_Encrypt_QXKey(kp.keyFile.data(), 135, allOnes.data(), 128, out.data(), 0), 0)
        << "not below the modulus";
    // Type-2 padding takes at least 11 bytes, so 128 - 11 = 117 is the longest message and 118 is
    // one too many.
    EXPECT_EQ(qxa().QXA_RSA_PubKey_Encrypt_QXKey(kp.keyFile.data(), 135, input.data(), 118, out.data(), 1), 0)
        << "too long for type-2 padding";
    EXPECT_EQ(qxa().QXA_RSA_PubKey_Encrypt_QXKey(kp.keyFile.data(), 134, input.data(), 16, out.data(), 1), 0)
        << "wrong key-file length";
    Bytes badFile = kp.keyFile;
    // Index 130 is the first byte after the modulus, where the key file must hold 0x65.
    badFile[2 + 128] = 0x66;
    EXPECT_EQ(qxa().QXA_RSA_PubKey_Encrypt_QXKey(badFile.data(), 135, input.data(), 16, out.data(), 1), 0);
    // The padding flag accepts 0 or 1; 2 is refused rather than taken as true.
    EXPECT_EQ(qxa().QXA_RSA_PubKey_Encrypt_QXKey(kp.keyFile.data(), 135, input.data(), 16, out.data(), 2), 0);
    // The private operation needs input of exactly the modulus length, unlike the public one,
    // which accepts shorter numbers.
    EXPECT_EQ(qxa().QXA_RSA_PriKey_Decrypt_RSAEuro(&kp.priv, input.data(), 127, out.data(), 0), 0);
    EXPECT_EQ(qxa().QXA_RSA_PriKey_Decrypt_RSAEuro(nullptr, input.data(), 128, out.data(), 0), 0);
    // The modulus still has 1024 bits while the record claims 2048, so the bit count has to be
    // checked against the number itself.
    R_RSA_PUBLIC_KEY wrongBits = kp.pub;
    wrongBits.bits = 2048;
    EXPECT_EQ(qxa().QXA_RSA_PubKey_Encrypt_RSAEuro(&wrongBits, input.data(), 16, out.data(), 1), 0);
}
