// Block ciphers, the masking stream, multi-part encryption and the MACs
// through the exported functions: published vectors, cross-checks with
// OpenSSL and the refusals.
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

using namespace qxtest;

namespace {

// One published example, with its bytes as hex strings. A null iv means that the mode takes none;
// plain and cipher are equally long whole blocks, since no padding is added.
struct CipherVector {
    const char* name;
    QXA_SymmAID alg;
    QXA_SymmMode mode;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
};

// Each row becomes a test of its own. Blanks inside the strings only set the blocks apart, so
// hex() has to skip them.
const CipherVector kVectors[] = {
    // GM/T 0002-2012 (GB/T 32907-2016), example 1
    {"SM4-ECB", QXA_SYMM_SM4, QXA_MODE_ECB, "0123456789abcdeffedcba9876543210", nullptr,
     "0123456789abcdeffedcba9876543210", "681edf34d206965e86b3e94f536e4246"},
    // FIPS-197 appendix C.1 to C.3
    {"AES-128-ECB", QXA_SYMM_AES128, QXA_MODE_ECB, "000102030405060708090a0b0c0d0e0f", nullptr,
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES-192-ECB", QXA_SYMM_AES192, QXA_MODE_ECB, "000102030405060708090a0b0c0d0e0f1011121314151617", nullptr,
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"AES-256-ECB", QXA_SYMM_AES256, QXA_MODE_ECB,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", nullptr,
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    // NIST SP 800-38A F.2.1 (CBC-AES128), F.2.5 (CBC-AES256)
    {"AES-128-CBC", QXA_SYMM_AES128, QXA_MODE_CBC, "2b7e151628aed2a6abf7158809cf4f3c",
     "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
    {"AES-256-CBC", QXA_SYMM_AES256, QXA_MODE_CBC,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172a", "f58c4c04d6e5f1ba779eabfb5f7bfbd6"},
    // FIPS 81 appendix B (ECB and CBC examples)
    {"DES-ECB", QXA_SYMM_DES, QXA_MODE_ECB, "0123456789abcdef", nullptr,
     "4e6f772069732074 68652074696d6520 666f7220616c6c20", "3fa40e8a984d4815 6a271787ab8883f9 893d51ec4b563b53"},
    {"DES-CBC", QXA_SYMM_DES, QXA_MODE_CBC, "0123456789abcdef", "1234567890abcdef",
     "4e6f772069732074 68652074696d6520 666f7220616c6c20", "e5c7cdde872bf27c 43e934008c389c0f 683788499a7c05f6"},
    // NIST SP 800-67 rev. 1, appendix B (three-key triple DES, ECB)
    {"DES-EDE3-ECB", QXA_SYMM_DES3, QXA_MODE_ECB, "0123456789abcdef 23456789abcdef01 456789abcdef0123", nullptr,
     "5468652071756663 6b2062726f776e20 666f78206a756d70", "a826fd8ce53b855f cce21c8112256fe6 68d5c05dd9b6b900"},
};

// The fixture holds no state; it only hands one row of the table to each test.
class CipherVectors : public ::testing::TestWithParam<CipherVector> {};

// OpenSSL's own answer, for the algorithms without a vector of their own.
Bytes opensslCrypt(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    // Fetches from OpenSSL's default context, which offers two-key triple DES and SM4 without
    // further setup. Single DES would need the legacy provider, so it is checked against published
    // vectors instead.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0, tail = 0;
    EXPECT_EQ(EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0, nullptr), 1);
    // Without this OpenSSL would append a whole block of padding, so 64 bytes would become 80 with
    // SM4 and the comparison with the library would fail. It also means the input must be whole
    // blocks, or the final call reports an error.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &tail), 1);
    out.resize(static_cast<std::size_t>(n + tail));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
}

short encrypt(QXA_SymmAID alg, QXA_SymmMode mode, const Bytes& key, const unsigned char* iv, const Bytes& in,
              Bytes& out) {
    // Sizes and clears the output before the call, so in and out must be different vectors;
    // passing the same one would wipe the input. The iv has no length argument, so it has to point
    // to a full block for the cipher.
    out.assign(in.size(), 0);
    return qxa().QXA_Encrypt(alg, mode, key.data(), static_cast<int>(key.size()), 0, iv, in.data(),
                             static_cast<int>(in.size()), out.data());
}

}  // namespace

// Encrypts the published plaintext, then decrypts the result of that call, so a row covers both
// directions.
TEST_P(CipherVectors, EncryptsAndDecryptsThePublishedExample) {
    const CipherVector& v = GetParam();
    Bytes key = hex(v.key), plain = hex(v.plain), expected = hex(v.cipher);
    // An empty vector stands for no IV and is turned into a null pointer in both calls.
    Bytes iv = v.iv ? hex(v.iv) : Bytes();
    // CBC carries its chaining value from block to block. The copy shows whether that value was
    // written back into the caller's buffer, which would spoil the decryption that follows with
    // the same IV.
    Bytes ivCopy = iv;
    Bytes out(plain.size());
    ASSERT_NE(qxa().QXA_Encrypt(v.alg, v.mode, key.data(), static_cast<int>(key.size()), 0,
                                iv.empty() ? nullptr : iv.data(), plain.data(), static_cast<int>(plain.size()),
                                out.data()),
              0)
        << v.name;
    EXPECT_EQ(toHex(out), toHex(expected)) << v.name;
    Bytes back(out.size());
    ASSERT_NE(qxa().QXA_Decrypt(v.alg, v.mode, key.data(), static_cast<int>(key.size()), 0,
                                iv.empty() ? nullptr : iv.data(), out.data(), static_cast<int>(out.size()),
                                back.data()),
              0);
    EXPECT_EQ(back, plain) << v.name;
    EXPECT_EQ(iv, ivCopy) << "the IV is not changed";
}

INSTANTIATE_TEST_SUITE_P(Published, CipherVectors, ::testing::ValuesIn(kVectors),
                         [](const ::testing::TestParamInfo<CipherVector>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 // GoogleTest allows only letters, digits and underscores in a
                                 // test name, so AES-128-CBC becomes AES_128_CBC. Names in the
                                 // table must still differ after this replacement.
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

TEST(Symmetric, AgreesWithOpenSslWhereNoVectorIsGiven) {
    Bytes data(64);
    // Multiplying by the odd number 7 makes all 64 bytes different, so no two blocks are equal. In
    // ECB, equal blocks would encrypt alike and hide a swap.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
    const Bytes key16 = hex("0123456789abcdeffedcba9876543210"), iv8 = hex("1122334455667788"),
                iv16 = hex("00112233445566778899aabbccddeeff");
    Bytes out;
    // two-key triple DES (the device and line keys) and SM4 in CBC
    ASSERT_NE(encrypt(QXA_SYMM_DES2, QXA_MODE_ECB, key16, nullptr, data, out), 0);
    // DES-EDE is OpenSSL's name for the two-key form; DES-EDE3 would want 24 bytes of key.
    EXPECT_EQ(out, opensslCrypt("DES-EDE-ECB", key16, {}, data, true));
    ASSERT_NE(encrypt(QXA_SYMM_DES2, QXA_MODE_CBC, key16, iv8.data(), data, out), 0);
    EXPECT_EQ(out, opensslCrypt("DES-EDE-CBC", key16, iv8, data, true));
    ASSERT_NE(encrypt(QXA_SYMM_SM4, QXA_MODE_CBC, key16, iv16.data(), data, out), 0);
    EXPECT_EQ(out, opensslCrypt("SM4-CBC", key16, iv16, data, true));
    // two-key triple DES is three-key triple DES with K3 = K1
    Bytes key24 = key16;
    // Appends the first eight bytes again, which gives K1 || K2 || K1. Both identifiers must then
    // produce the same ciphertext.
    key24.insert(key24.end(), key16.begin(), key16.begin() + 8);
    Bytes out3;
    ASSERT_NE(encrypt(QXA_SYMM_DES3, QXA_MODE_ECB, key24, nullptr, data, out3), 0);
    ASSERT_NE(encrypt(QXA_SYMM_DES2, QXA_MODE_ECB, key16, nullptr, data, out), 0);
    EXPECT_EQ(out, out3);
}

// Input and output are the same buffer in both calls, so the library must not overwrite input it
// still has to read.
TEST(Symmetric, WorksInPlace) {
    const Bytes key = hex("0123456789abcdeffedcba9876543210");
    Bytes buf = hex("0123456789abcdeffedcba9876543210");
    ASSERT_NE(qxa().QXA_Encrypt(QXA_SYMM_SM4, QXA_MODE_ECB, key.data(), 16, 0, nullptr, buf.data(), 16, buf.data()), 0);
    EXPECT_EQ(toHex(buf), "681edf34d206965e86b3e94f536e4246");
    ASSERT_NE(qxa().QXA_Decrypt(QXA_SYMM_SM4, QXA_MODE_ECB, key.data(), 16, 0, nullptr, buf.data(), 16, buf.data()), 0);
    // In this vector the plaintext equals the key, so key can serve as the expected result.
    EXPECT_EQ(buf, key);
}

// The key has 24 bytes where SM4 takes 16. The extra FF bytes would change the result if they were
// used, yet the published ciphertext must still come out.
TEST(Symmetric, LongerKeyUsesItsFirstBytes) {
    Bytes key = hex("0123456789abcdeffedcba9876543210 ffffffffffffffff");
    Bytes plain = hex("0123456789abcdeffedcba9876543210"), out;
    ASSERT_NE(encrypt(QXA_SYMM_SM4, QXA_MODE_ECB, key, nullptr, plain, out), 0);
    EXPECT_EQ(toHex(out), "681edf34d206965e86b3e94f536e4246");
}

TEST(Symmetric, Refusals) {
    const Bytes key = hex("0123456789abcdeffedcba9876543210"), iv(16, 0);
    Bytes block(16, 0), out;
    Bytes partial(15, 0);
    // No padding is added, so 15 bytes cannot be encrypted and are refused instead of being filled
    // up.
    EXPECT_EQ(encrypt(QXA_SYMM_SM4, QXA_MODE_ECB, key, nullptr, partial, out), 0) << "not whole blocks";
    EXPECT_EQ(encrypt(QXA_SYMM_SM4, QXA_MODE_CBC, key, nullptr, block, out), 0) << "CBC without IV";
    // The IV is supplied although other refusals leave it out, so that the mode value is the only
    // reason left to refuse.
    EXPECT_EQ(encrypt(QXA_SYMM_SM4, static_cast<QXA_SymmMode>(3), key, iv.data(), block, out), 0) << "mode";
    // AES-256 needs 32 bytes and gets 16. A key that is too long is cut, but one that is too short
    // is an error.
    EXPECT_EQ(encrypt(QXA_SYMM_AES256, QXA_MODE_ECB, key, nullptr, block, out), 0) << "short key";
    // SSF33 and SM1 have known key and block sizes, as the size test shows, but encrypting with
    // them here is refused.
    EXPECT_EQ(encrypt(QXA_SYMM_SSF33, QXA_MODE_ECB, key, nullptr, block, out), 0) << "on the key only";
    EXPECT_EQ(encrypt(QXA_SYMM_SM1, QXA_MODE_ECB, key, nullptr, block, out), 0) << "on the key only";
    EXPECT_EQ(encrypt(QXA_SYMM_UNSUPPORTED, QXA_MODE_ECB, key, nullptr, block, out), 0);
    EXPECT_EQ(qxa().QXA_Encrypt(QXA_SYMM_SM4, QXA_MODE_ECB, nullptr, 16, 0, nullptr, block.data(), 16, out.data()), 0);
    // -16 is a multiple of the block size, so a test for whole blocks alone would let it through;
    // the sign has to be checked as well.
    EXPECT_EQ(qxa().QXA_Encrypt(QXA_SYMM_SM4, QXA_MODE_ECB, key.data(), 16, 0, nullptr, block.data(), -16, out.data()),
              0);
}

// The DES sizes count the parity bits, giving 8, 16 and 24 bytes. The masking stream has a 64-byte
// key but reports block size 0, and an unknown identifier gives 0 for both sizes.
TEST(Symmetric, SizesOfEveryIdentifier) {
    struct Size {
        QXA_SymmAID id;
        int key, block;
    };
    const Size sizes[] = {{QXA_SYMM_MASK, 64, 0},   {QXA_SYMM_DES, 8, 8},      {QXA_SYMM_DES2, 16, 8},
                          {QXA_SYMM_DES3, 24, 8},   {QXA_SYMM_AES128, 16, 16}, {QXA_SYMM_AES192, 24, 16},
                          {QXA_SYMM_AES256, 32, 16}, {QXA_SYMM_SM4, 16, 16},   {QXA_SYMM_SSF33, 16, 16},
                          {QXA_SYMM_SM1, 16, 16},   {QXA_SYMM_UNSUPPORTED, 0, 0}, {static_cast<QXA_SymmAID>(0), 0, 0}};
    for (const Size& s : sizes) {
        EXPECT_EQ(qxa().QXA_GetSymmKeySize(s.id), s.key) << s.id;
        EXPECT_EQ(qxa().QXA_GetSymmBlockSize(s.id), s.block) << s.id;
    }
}

TEST(MaskingStream, IsItsOwnInverseAndHidesTheData) {
    Bytes zeroKey(64, 0), key(64);
    for (int i = 0; i < 64; ++i) key[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    Bytes block(64, 0);
    // A single character in a block of zeros: the other 63 bytes of the masked block show the mask
    // itself wherever the input is zero.
    block[5] = '7';
    Bytes masked(64), unmasked(64);
    for (const Bytes& k : {zeroKey, key}) {
        ASSERT_NE(qxa().QXA_Encrypt(QXA_SYMM_MASK, QXA_MODE_ECB, k.data(), 64, 0, nullptr, block.data(), 64,
                                    masked.data()),
                  0);
        EXPECT_NE(masked, block) << "even the all-zero key masks";
        // Masks the masked block again with Encrypt, which must restore the data; the Decrypt call
        // below must do the same, so either function can remove the mask.
        ASSERT_NE(qxa().QXA_Encrypt(QXA_SYMM_MASK, QXA_MODE_ECB, k.data(), 64, 0, nullptr, masked.data(), 64,
                                    unmasked.data()),
                  0);
        EXPECT_EQ(unmasked, block);
        Bytes viaDecrypt(64);
        ASSERT_NE(qxa().QXA_Decrypt(QXA_SYMM_MASK, QXA_MODE_ECB, k.data(), 64, 0, nullptr, masked.data(), 64,
                                    viaDecrypt.data()),
                  0);
        EXPECT_EQ(viaDecrypt, block);
    }
    // Different keys give different masks; the same character at another
    // place is masked differently.
    Bytes a(64), b(64);
    qxa().QXA_Encrypt(QXA_SYMM_MASK, QXA_MODE_ECB, zeroKey.data(), 64, 0, nullptr, block.data(), 64, a.data());
    qxa().QXA_Encrypt(QXA_SYMM_MASK, QXA_MODE_ECB, key.data(), 64, 0, nullptr, block.data(), 64, b.data());
    // Byte 5 holds the same character in both inputs, so a difference can only come from the key.
    EXPECT_NE(a[5], b[5]);
    // The masking key must have all 64 bytes; 63 are refused.
    EXPECT_EQ(qxa().QXA_Encrypt(QXA_SYMM_MASK, QXA_MODE_ECB, key.data(), 63, 0, nullptr, block.data(), 64, a.data()), 0);
}

// Builds the padded data by hand, encrypts it with OpenSSL in CBC mode and compares the last block
// with the MAC. The library gets the data without padding, so its own padding is tested too.
TEST(Mac, CbcMacsAreTheLastBlockOfCbcOverIso7816PaddedData) {
    const Bytes key = hex("0123456789abcdeffedcba9876543210");
    const Bytes iv8 = hex("a1b2c3d400000000"), iv16 = hex("00112233445566778899aabbccddeeff");
    // The lengths cover empty input, less than a block, an exact block for DES only, exact blocks
    // for both ciphers, and several blocks with a rest.
    for (std::size_t len : {0u, 5u, 8u, 16u, 29u}) {
        Bytes data(len);
        for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<unsigned char>(0x84 + i);
        Bytes padded = data;
        padded.push_back(0x80);
        Bytes p8 = padded, p16 = padded;
        // The 0x80 byte is added even when the data already fills its last block, so such data
        // grows by a whole block. Length 5 gives 8 and 16 bytes, length 8 gives 16 and 16, and
        // length 16 gives 24 and 32.
        p8.resize((len / 8 + 1) * 8, 0);
        p16.resize((len / 16 + 1) * 16, 0);

        unsigned char mac8[8];
        ASSERT_NE(qxa().QXA_DesMAC(key.data(), iv8.data(), data.data(), static_cast<int>(len), mac8), 0);
        // The expected value runs two-key triple DES over every block. A MAC that uses single DES
        // up to the last block would give another result for data longer than one block.
        Bytes expected8 = opensslCrypt("DES-EDE-CBC", key, iv8, p8, true);
        EXPECT_EQ(toHex(mac8, 8), toHex(expected8.data() + expected8.size() - 8, 8)) << len;

        unsigned char mac16[16];
        // Here the IV and its length come first and the key last, while QXA_DesMAC begins with the
        // key. Both are plain byte pointers, so the compiler would not notice a swap.
        ASSERT_NE(qxa().QXA_SM4MAC(iv16.data(), 16, data.data(), static_cast<int>(len), mac16, key.data()), 0);
        Bytes expected16 = opensslCrypt("SM4-CBC", key, iv16, p16, true);
        EXPECT_EQ(toHex(mac16, 16), toHex(expected16.data() + expected16.size() - 16, 16)) << len;
    }
}

// Four IV bytes are filled up with 80 and eleven zero bytes to 16. Computing the MAC once with the
// short IV and once with the written-out one must give the same result.
TEST(Mac, ShortSm4IvIsExtendedWith80AndZeros) {
    const Bytes key = hex("0123456789abcdeffedcba9876543210");
    const Bytes shortIv = hex("01020304"), fullIv = hex("01020304 80000000 00000000 00000000");
    const Bytes data = hex("8084000010");
    unsigned char a[16], b[16];
    ASSERT_NE(qxa().QXA_SM4MAC(shortIv.data(), 4, data.data(), 5, a, key.data()), 0);
    ASSERT_NE(qxa().QXA_SM4MAC(fullIv.data(), 16, data.data(), 5, b, key.data()), 0);
    EXPECT_EQ(toHex(a, 16), toHex(b, 16));
    // Extension works only up to the block size; an IV of 17 bytes is refused, not cut.
    EXPECT_EQ(qxa().QXA_SM4MAC(fullIv.data(), 17, data.data(), 5, b, key.data()), 0);
    EXPECT_EQ(qxa().QXA_DesMAC(nullptr, fullIv.data(), data.data(), 5, b), 0);
}

TEST(Mac, CmacMatchesRfc4493) {
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes message = hex(
        "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
    // Each length is a prefix of the same message. 16 and 64 end on a full block and use the first
    // CMAC subkey; 0 and 40 end on an incomplete one, which is padded and uses the second.
    const std::pair<int, const char*> examples[] = {{0, "bb1d6929e95937287fa37d129b756746"},
                                                    {16, "070a16b46b4d4144f79bdd9dd04a287c"},
                                                    {40, "dfa66747de9ae63030ca32611497c827"},
                                                    {64, "51f0bebf7e3b9d92fc49741779363cfe"}};
    for (const auto& ex : examples) {
        unsigned char mac[16];
        // macLen carries the size of the buffer in and the size of the MAC out, so it has to be
        // set again before each call.
        int macLen = 16;
        ASSERT_NE(qxa().QXA_CMAC(QXA_SYMM_AES128, key.data(), 16, message.data(), ex.first, mac, &macLen), 0);
        EXPECT_EQ(macLen, 16);
        EXPECT_EQ(toHex(mac, 16), ex.second) << ex.first;
    }
    int macLen = 0;
    // With a null buffer the call succeeds and only reports the 16 bytes needed.
    EXPECT_NE(qxa().QXA_CMAC(QXA_SYMM_SM4, key.data(), 16, message.data(), 16, nullptr, &macLen), 0);
    EXPECT_EQ(macLen, 16) << "length query";
    unsigned char small[8];
    macLen = 8;
    // A buffer of 8 bytes does not get a shortened MAC: the call fails but still reports the 16
    // bytes it needs.
    EXPECT_EQ(qxa().QXA_CMAC(QXA_SYMM_SM4, key.data(), 16, message.data(), 16, small, &macLen), 0);
    EXPECT_EQ(macLen, 16);
}

TEST(StreamEncrypt, PiecesGiveTheOneShotCiphertext) {
    const Bytes key = hex("0123456789abcdeffedcba9876543210"), iv = hex("00112233445566778899aabbccddeeff");
    Bytes data(80);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
    Bytes expected;
    ASSERT_NE(encrypt(QXA_SYMM_SM4, QXA_MODE_CBC, key, iv.data(), data, expected), 0);

    long handle = 0;
    ASSERT_NE(qxa().QXA_StreamEncrypt_Init(QXA_SYMM_SM4, QXA_MODE_CBC, key.data(), 16, iv.data(), &handle), 0);
    Bytes out;
    std::size_t pos = 0;
    // The pieces add up to the 80 bytes of data. The running totals 7, 27, 28, 64 and 80 complete
    // 0, 1, 0, 3 and 1 new blocks, so pieces that yield nothing, one block and several blocks all
    // occur.
    for (int piece : {7, 20, 1, 36, 16}) {
        int need = 0;
        // The length query must not take in the piece, because the same bytes are passed again
        // below.
        ASSERT_NE(qxa().QXA_StreamEncrypt_Update(handle, data.data() + pos, piece, nullptr, &need), 0);
        // The extra byte keeps the vector from being empty when need is 0. The data pointer of an
        // empty vector may be null, and the call would then be taken for another length query.
        Bytes chunk(static_cast<std::size_t>(need) + 1);
        int room = need > 0 ? need - 1 : -1;
        if (need > 0) {
            // One byte too little must be refused without changing the stream. The same piece is
            // sent again afterwards, and taking it in twice would spoil the ciphertext compared at
            // the end.
            EXPECT_EQ(qxa().QXA_StreamEncrypt_Update(handle, data.data() + pos, piece, chunk.data(), &room), 0)
                << "too little room";
            EXPECT_EQ(room, need);
        }
        // The refused call has overwritten room with the needed size, so it is set again to the
        // real size of the buffer.
        room = static_cast<int>(chunk.size());
        ASSERT_NE(qxa().QXA_StreamEncrypt_Update(handle, data.data() + pos, piece, chunk.data(), &room), 0);
        EXPECT_EQ(room, need);
        out.insert(out.end(), chunk.begin(), chunk.begin() + room);
        pos += static_cast<std::size_t>(piece);
    }
    // Starts at -1 so that the check for 0 shows that Final really wrote the length.
    int finalLen = -1;
    ASSERT_NE(qxa().QXA_StreamEncrypt_Final(handle, nullptr, &finalLen), 0);
    EXPECT_EQ(finalLen, 0);
    EXPECT_EQ(out, expected);
    int room = 16;
    // The input is one whole block and there is room for it, so the handle is the only thing left
    // to refuse.
    EXPECT_EQ(qxa().QXA_StreamEncrypt_Update(handle, data.data(), 16, out.data(), &room), 0) << "handle released";
}

// Five bytes stay in the buffer and Update reports 0 bytes of output. Since no padding is added,
// Final cannot complete the block and has to fail; the handle is no longer usable after that
// either.
TEST(StreamEncrypt, PartialBlockLeftOverFailsTheFinal) {
    const Bytes key = hex("0123456789abcdeffedcba9876543210");
    long handle = 0;
    ASSERT_NE(qxa().QXA_StreamEncrypt_Init(QXA_SYMM_SM4, QXA_MODE_ECB, key.data(), 16, nullptr, &handle), 0);
    unsigned char data[5] = {1, 2, 3, 4, 5};
    unsigned char out[16];
    int room = 16;
    ASSERT_NE(qxa().QXA_StreamEncrypt_Update(handle, data, 5, out, &room), 0);
    EXPECT_EQ(room, 0);
    int finalLen = 0;
    EXPECT_EQ(qxa().QXA_StreamEncrypt_Final(handle, nullptr, &finalLen), 0);
    EXPECT_EQ(qxa().QXA_StreamEncrypt_Final(handle, nullptr, &finalLen), 0) << "handle released";
    // CBC without an IV is refused already at Init, before any data is taken.
    EXPECT_EQ(qxa().QXA_StreamEncrypt_Init(QXA_SYMM_SM4, QXA_MODE_CBC, key.data(), 16, nullptr, &handle), 0);
}

TEST(LegacyProvider, WithoutItOnlySingleDesIsUnavailable) {
    // Run in a child process whose OpenSSL finds no provider modules on disk,
    // so that the library's own context cannot load the legacy provider.
    if (std::getenv("QXALG_TEST_NO_LEGACY") != nullptr) {
        // This branch runs in the child process, which the command below marks with the
        // environment variable.
        const Bytes key8 = hex("0123456789abcdef"), key16 = hex("0123456789abcdeffedcba9876543210");
        const Bytes block = hex("4e6f772069732074");
        Bytes out;
        // In OpenSSL 3 single DES belongs to the legacy provider, a module loaded from disk, while
        // triple DES and SM4 are in the default one. Only the first should therefore be missing.
        EXPECT_EQ(encrypt(QXA_SYMM_DES, QXA_MODE_ECB, key8, nullptr, block, out), 0);
        EXPECT_NE(encrypt(QXA_SYMM_DES2, QXA_MODE_ECB, key16, nullptr, block, out), 0);
        Bytes sm4Block = hex("0123456789abcdeffedcba9876543210");
        ASSERT_NE(encrypt(QXA_SYMM_SM4, QXA_MODE_ECB, key16, nullptr, sm4Block, out), 0);
        EXPECT_EQ(toHex(out), "681edf34d206965e86b3e94f536e4246");
        // Without this return the child would go on to start a child of its own, and so on without
        // end.
        return;
    }
    // readlink does not add a terminating zero. Clearing the buffer and offering one byte less
    // than its size keeps the path terminated.
    char self[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The variables are set for the child alone, so the other tests in this process keep their
    // providers. A new process is needed because one that has already loaded the legacy provider
    // would go on using it. The filter repeats this test's name and must be changed along with it.
    const std::string command = "QXALG_TEST_NO_LEGACY=1 OPENSSL_MODULES=/nonexistent-qxalg-modules '" +
                                std::string(self) +
                                "' --gtest_filter=LegacyProvider.WithoutItOnlySingleDesIsUnavailable >/dev/null 2>&1";
    // The test program exits with 0 when its checks pass, so a failure in the child shows up here.
    // Its output is discarded; to see the details, run the command by hand.
    EXPECT_EQ(std::system(command.c_str()), 0);
}
