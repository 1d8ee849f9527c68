// CipherStackTest.cpp - DES, triple DES (two and three keys), AES and SM4 in
// ECB, CBC and CBC with padding: known answers (FIPS-197, GB/T 32907, the
// DES textbook vector) and OpenSSL for every case, the same results in
// update sequences, guard bytes past every stated capacity, the length and
// padding rules, and key generation.
#include <set>

#include "SecretKeyStackFixture.h"

namespace p11_test {
namespace {

// Runs ciphers and key generation through the PKCS#11 calls of one session and compares the
// results with OpenSSL's. The main test walks a table of cases: each key becomes a secret key
// object, and its plaintext is encrypted and decrypted in one call and then in chunks through
// InUpdates. The other tests take block boundaries, wrong lengths, damaged padding and generation
// templates by hand. They share a session that holds one encryption and one decryption at a time,
// so each started operation has to end before the next init of its kind. A length query or
// CKR_BUFFER_TOO_SMALL leaves it open; a completed call or another error ends it.
struct CipherCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
    // Follows the key type as well as the mechanism: CKM_DES3_ECB is DES-EDE3-ECB with a CKK_DES3
    // key and DES-EDE-ECB with a CKK_DES2 key.
    const char* openssl;  // OpenSSL's cipher for the same key and mode
    // All three are hex text, decoded by the test; an empty iv marks an ECB case, which passes no
    // mechanism parameter.
    std::string key, iv, plain;
    std::string published;  // a published ciphertext ("" none)
    // Has to agree with the mechanism: true for the _CBC_PAD ones only, since it decides whether
    // OpenSSL pads when it computes the expected ciphertext.
    bool padded;
};

// The table below copies these strings while the program starts. Objects in one source file are
// initialised in order of definition, so the strings have to stay above kCases.
const std::string kFips197Plain = "00112233445566778899aabbccddeeff";
const std::string kSm4Block = "0123456789abcdeffedcba9876543210";
const std::string kIv16 = "000102030405060708090a0b0c0d0e0f";
const std::string kIv8 = "1f1e1d1c1b1a1918";
// 44 bytes, a multiple of neither 8 nor 16, so the padded cases end in a partial block: four
// padding bytes make 48 for both block sizes. The unpadded cases cut it to whole blocks; substr
// counts hex digits, so 64 digits are 32 bytes and 80 are 40.
const std::string kText = "5468652071756963b62062726f776e20666f78206a756d7073206f76657220746865206c617a7920646f6721";
const std::string k3Des = "0123456789abcdef23456789abcdef01456789abcdef0123";
// The first 16 bytes of k3Des. Two-key triple DES uses its first key again as the third, so the
// two keys give different ciphertexts.
const std::string k2Des = "0123456789abcdef23456789abcdef01";

const CipherCase kCases[] = {
    // FIPS-197 appendix C.
    {"AES-128 FIPS-197", CKM_AES_ECB, CKK_AES, "AES-128-ECB", "000102030405060708090a0b0c0d0e0f", "", kFips197Plain,
     "69c4e0d86a7b0430d8cdb78070b4c55a", false},
    {"AES-192 FIPS-197", CKM_AES_ECB, CKK_AES, "AES-192-ECB", "000102030405060708090a0b0c0d0e0f1011121314151617", "",
     kFips197Plain, "dda97ca4864cdfe06eaf70a0ec0d7191", false},
    {"AES-256 FIPS-197", CKM_AES_ECB, CKK_AES, "AES-256-ECB",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "", kFips197Plain,
     "8ea2b7ca516745bfeafc49904b496089", false},
    {"AES-128-CBC", CKM_AES_CBC, CKK_AES, "AES-128-CBC", "2b3f4c92420bce57e3989dce43c2c7c5", kIv16,
     kText.substr(0, 64), "", false},
    {"AES-256-CBC-PAD", CKM_AES_CBC_PAD, CKK_AES, "AES-256-CBC",
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", kIv16, kText, "", true},
    {"AES-128-CBC-PAD whole blocks", CKM_AES_CBC_PAD, CKK_AES, "AES-128-CBC", "2b3f4c92420bce57e3989dce43c2c7c5",
     kIv16, kText.substr(0, 64), "", true},
    // GB/T 32907 appendix A, example 1.
    {"SM4 GB/T 32907", CKM_SMS4_ECB, CKK_SMS4, "SM4-ECB", kSm4Block, "", kSm4Block,
     "681edf34d206965e86b3e94f536e4246", false},
    {"SM4-CBC", CKM_SMS4_CBC, CKK_SMS4, "SM4-CBC", kSm4Block, kIv16, kText.substr(0, 64), "", false},
    {"SM4-CBC-PAD", CKM_SMS4_CBC_PAD, CKK_SMS4, "SM4-CBC", kSm4Block, kIv16, kText, "", true},
    // The DES textbook vector.
    {"DES known answer", CKM_DES_ECB, CKK_DES, "DES-ECB", "133457799bbcdff1", "", "0123456789abcdef",
     "85e813540f0ab405", false},
    {"DES-CBC", CKM_DES_CBC, CKK_DES, "DES-CBC", "133457799bbcdff1", kIv8, kText.substr(0, 80), "", false},
    {"DES-CBC-PAD", CKM_DES_CBC_PAD, CKK_DES, "DES-CBC", "133457799bbcdff1", kIv8, kText, "", true},
    {"3DES three keys ECB", CKM_DES3_ECB, CKK_DES3, "DES-EDE3-ECB", k3Des, "", kText.substr(0, 48), "", false},
    {"3DES three keys CBC", CKM_DES3_CBC, CKK_DES3, "DES-EDE3-CBC", k3Des, kIv8, kText.substr(0, 80), "", false},
    {"3DES three keys CBC-PAD", CKM_DES3_CBC_PAD, CKK_DES3, "DES-EDE3-CBC", k3Des, kIv8, kText, "", true},
    {"3DES two keys ECB", CKM_DES3_ECB, CKK_DES2, "DES-EDE-ECB", k2Des, "", kText.substr(0, 48), "", false},
    {"3DES two keys CBC-PAD", CKM_DES3_CBC_PAD, CKK_DES2, "DES-EDE-CBC", k2Des, kIv8, kText, "", true},
};

using CipherStackTest = SecretKeyStackTest;

// Encrypts (or decrypts) in the given chunks with updates and a final;
// returns the concatenated output.
Bytes InUpdates(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, bool encrypt, const Bytes& in,
                const std::vector<size_t>& chunks, CK_RV* rv)
{
    Bytes out;
    size_t at = 0;
    // Room for more than one update can return: its own input plus what was held back from earlier
    // ones.
    Bytes piece(in.size() + 64);
    // The test on i makes one pass even for empty input, so that an update of length 0 is
    // exercised too.
    for (size_t i = 0; at < in.size() || i == 0; ++i) {
        // The chunk sizes are used in rotation and the last is cut to what remains: {5, 10} over
        // 16 bytes gives 5, 10 and 1. The list must not be empty, and at least one size must be
        // above 0 or the loop never advances.
        const size_t n = std::min(chunks[i % chunks.size()], in.size() - at);
        Bytes part(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n));
        // An empty vector's data() may be null, so an empty chunk is passed with a valid address
        // and length 0.
        CK_BYTE none = 0;
        // Set again for each call, because the call replaces the capacity with the number of bytes
        // it produced.
        CK_ULONG len = piece.size();
        *rv = encrypt ? p11->C_EncryptUpdate(session, part.empty() ? &none : part.data(), n, piece.data(), &len)
                      : p11->C_DecryptUpdate(session, part.empty() ? &none : part.data(), n, piece.data(), &len);
        // Returns what was produced so far, without a final; the caller has to look at rv to tell
        // this from a complete result.
        if (*rv != CKR_OK) return out;
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<long>(len));
        at += n;
        if (in.empty()) break;
    }
    // The final delivers what the updates held back, such as the padded last block, or refuses a
    // partial block or bad padding.
    CK_ULONG len = piece.size();
    *rv = encrypt ? p11->C_EncryptFinal(session, piece.data(), &len) : p11->C_DecryptFinal(session, piece.data(), &len);
    if (*rv == CKR_OK) out.insert(out.end(), piece.begin(), piece.begin() + static_cast<long>(len));
    return out;
}

TEST_F(CipherStackTest, KnownAnswersSinglePartUpdatesAndGuardBytes)
{
    // Single bytes, sizes that straddle block edges, exact 16-byte steps, and 33, which is above
    // two AES blocks: the 44-byte text then goes in as 33 and 11.
    const std::vector<std::vector<size_t>> splits = {{1}, {5, 10}, {7, 16, 3}, {16}, {33}};
    for (const CipherCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes key = FromHex(c.key), iv = FromHex(c.iv), plain = FromHex(c.plain);
        Bytes expected = CipherWith(c.openssl, key, iv, plain, true, c.padded);
        // An empty result would also make the capacity of expected.size() - 1 below wrap around to
        // a huge number.
        ASSERT_FALSE(expected.empty());
        if (!c.published.empty()) {
            // Ties the reference to the published value first, so that a mismatch further down
            // points at the library and not at OpenSSL's cipher or its arguments.
            EXPECT_EQ(Hex(FromHex(c.published)), Hex(expected)) << "OpenSSL agrees";
        }
        const CK_OBJECT_HANDLE handle = SecretKey(c.keyType, key);
        Bytes ivCopy = iv;
        // Points into ivCopy, which therefore has to keep its storage as long as m is used. ECB
        // takes a null pointer and length 0.
        CK_MECHANISM m = {c.mechanism, ivCopy.empty() ? nullptr : ivCopy.data(), ivCopy.size()};

        // Single part: a length query, a capacity one short, then the exact capacity.
        ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &m, handle));
        Bytes in = plain;
        CK_ULONG len = 0;
        // With no output buffer only the length is answered. One init serves this call and the
        // next two, for instance 48 for the padded 44-byte text, then a refused capacity of 47,
        // then 48.
        ASSERT_EQ(CKR_OK, p11()->C_Encrypt(m_session, in.data(), in.size(), nullptr, &len));
        ASSERT_EQ(expected.size(), len);
        Bytes out(expected.size() + kGuard, kGuardByte);
        len = expected.size() - 1;
        EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11()->C_Encrypt(m_session, in.data(), in.size(), out.data(), &len));
        EXPECT_EQ(expected.size(), len);
        // Checked from the stated capacity on, so the last byte of the true result counts as guard
        // here.
        EXPECT_TRUE(GuardIntact(out, expected.size() - 1));
        len = expected.size();
        ASSERT_EQ(CKR_OK, p11()->C_Encrypt(m_session, in.data(), in.size(), out.data(), &len));
        EXPECT_EQ(Hex(expected), Hex(Bytes(out.begin(), out.begin() + static_cast<long>(len))));
        EXPECT_TRUE(GuardIntact(out, expected.size()));

        // Decryption back, with guard bytes past a capacity of the plaintext's length.
        ASSERT_EQ(CKR_OK, p11()->C_DecryptInit(m_session, &m, handle));
        // For a padded case the capacity is below the ciphertext's length: 48 bytes decrypt into
        // room for 44. An implementation that wrote the whole last block out before removing the
        // padding would run into the guard.
        Bytes back(plain.size() + kGuard, kGuardByte);
        len = plain.size();
        ASSERT_EQ(CKR_OK, p11()->C_Decrypt(m_session, expected.data(), expected.size(), back.data(), &len));
        EXPECT_EQ(Hex(plain), Hex(Bytes(back.begin(), back.begin() + static_cast<long>(len))));
        EXPECT_TRUE(GuardIntact(back, plain.size()));

        // Any sequence of updates gives the single-part result, both ways.
        for (const auto& split : splits) {
            CK_RV rv = CKR_OK;
            ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &m, handle));
            EXPECT_EQ(Hex(expected), Hex(InUpdates(p11(), m_session, true, plain, split, &rv))) << split[0];
            EXPECT_EQ(CKR_OK, rv);
            ASSERT_EQ(CKR_OK, p11()->C_DecryptInit(m_session, &m, handle));
            EXPECT_EQ(Hex(plain), Hex(InUpdates(p11(), m_session, false, expected, split, &rv))) << split[0];
            EXPECT_EQ(CKR_OK, rv);
        }
        // The IV was copied at the start: the caller's buffer may change.
        if (!ivCopy.empty()) {
            ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &m, handle));
            // Same size, so the vector keeps its storage and m still points at valid memory, now
            // with another IV. This has to stay the last use of m for the case.
            ivCopy.assign(ivCopy.size(), 0xEE);
            len = out.size();
            ASSERT_EQ(CKR_OK, p11()->C_Encrypt(m_session, in.data(), in.size(), out.data(), &len));
            EXPECT_EQ(Hex(expected), Hex(Bytes(out.begin(), out.begin() + static_cast<long>(len))));
        }
    }
}

TEST_F(CipherStackTest, UpdatesHoldPartialBlocksAndGuardTheirOutput)
{
    const Bytes aesKey = FromHex("2b3f4c92420bce57e3989dce43c2c7c5"), iv = FromHex(kIv16);
    const CK_OBJECT_HANDLE des = SecretKey(CKK_DES, FromHex("133457799bbcdff1"));
    const CK_OBJECT_HANDLE aes = SecretKey(CKK_AES, aesKey);
    Bytes out(64 + kGuard, kGuardByte);

    // DES-ECB: 5 bytes held, then 10 give 8 and hold 7; the final refuses them.
    CK_MECHANISM ecb = {CKM_DES_ECB, nullptr, 0};
    ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &ecb, des));
    Bytes data(15, 0x61);
    CK_ULONG len = out.size();
    // 5 bytes do not fill a DES block of 8, so nothing comes out and out still holds only guard
    // bytes for the check from offset 0 below.
    ASSERT_EQ(CKR_OK, p11()->C_EncryptUpdate(m_session, data.data(), 5, out.data(), &len));
    EXPECT_EQ(0u, len);
    len = 0;
    // The same 10 bytes are offered three times. Had the query or the refused call taken them in,
    // the held count would no longer be 5 and the later length would not be 8.
    ASSERT_EQ(CKR_OK, p11()->C_EncryptUpdate(m_session, data.data(), 10, nullptr, &len)) << "a length query";
    EXPECT_EQ(8u, len);
    len = 7;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11()->C_EncryptUpdate(m_session, data.data(), 10, out.data(), &len));
    EXPECT_EQ(8u, len);
    EXPECT_TRUE(GuardIntact(out, 0)) << "nothing written past a capacity of 7";
    len = 8;
    ASSERT_EQ(CKR_OK, p11()->C_EncryptUpdate(m_session, data.data(), 10, out.data(), &len));
    EXPECT_EQ(8u, len);
    EXPECT_TRUE(GuardIntact(out, 8));
    len = out.size();
    // 15 bytes went in and 8 came out; ECB without padding cannot finish on the 7 that are left.
    EXPECT_EQ(CKR_DATA_LEN_RANGE, p11()->C_EncryptFinal(m_session, out.data(), &len));

    // AES-CBC-PAD: 16 + 16 emit 16 and keep 16; the final emits 32, the
    // last block sixteen 0x10 bytes.
    Bytes ivCopy = iv;
    CK_MECHANISM pad = {CKM_AES_CBC_PAD, ivCopy.data(), ivCopy.size()};
    ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &pad, aes));
    Bytes block(16, 0x42);
    out.assign(64 + kGuard, kGuardByte);
    len = 16;
    ASSERT_EQ(CKR_OK, p11()->C_EncryptUpdate(m_session, block.data(), 16, out.data(), &len));
    // The full block is held although it could be encrypted already. The test fixes this timing,
    // so an implementation that emits it at once fails here even with the right total output.
    EXPECT_EQ(0u, len);
    len = 16;
    ASSERT_EQ(CKR_OK, p11()->C_EncryptUpdate(m_session, block.data(), 16, out.data(), &len));
    EXPECT_EQ(16u, len);
    Bytes tail(32 + kGuard, kGuardByte);
    // One short of the held block plus a whole block of padding.
    len = 31;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11()->C_EncryptFinal(m_session, tail.data(), &len));
    EXPECT_EQ(32u, len);
    EXPECT_TRUE(GuardIntact(tail, 0));
    len = 32;
    ASSERT_EQ(CKR_OK, p11()->C_EncryptFinal(m_session, tail.data(), &len));
    EXPECT_TRUE(GuardIntact(tail, 32));
    const Bytes whole = Concat({Bytes(out.begin(), out.begin() + 16), Bytes(tail.begin(), tail.begin() + 32)});
    // Decrypted without padding removal, so that the sixteen padding bytes stay visible and can be
    // compared as well.
    const Bytes plain = CipherWith("AES-128-CBC", aesKey, iv, whole, false, false);
    EXPECT_EQ(Hex(Concat({block, block, Bytes(16, 0x10)})), Hex(plain));

    // No data at all: one block of padding.
    ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &pad, aes));
    len = tail.size();
    ASSERT_EQ(CKR_OK, p11()->C_EncryptFinal(m_session, tail.data(), &len));
    // The expected block is the padding alone, written out by hand and encrypted with OpenSSL's
    // own padding off.
    EXPECT_EQ(Hex(CipherWith("AES-128-CBC", aesKey, iv, Bytes(16, 0x10), true, false)),
              Hex(Bytes(tail.begin(), tail.begin() + static_cast<long>(len))));

    // A padded decryption final without a held block; a padded plaintext
    // written into a capacity of exactly its length.
    ASSERT_EQ(CKR_OK, p11()->C_DecryptInit(m_session, &pad, aes));
    len = tail.size();
    // Even an empty message encrypts to one padded block, so no ciphertext at all is a length
    // error and not an empty plaintext.
    EXPECT_EQ(CKR_ENCRYPTED_DATA_LEN_RANGE, p11()->C_DecryptFinal(m_session, tail.data(), &len));
}

TEST_F(CipherStackTest, LengthAndPaddingRules)
{
    const Bytes aesKey = FromHex("2b3f4c92420bce57e3989dce43c2c7c5"), iv = FromHex(kIv16);
    const CK_OBJECT_HANDLE aes = SecretKey(CKK_AES, aesKey);
    const CK_OBJECT_HANDLE des = SecretKey(CKK_DES, FromHex("133457799bbcdff1"));
    Bytes ivCopy = iv;
    CK_MECHANISM cbc = {CKM_AES_CBC, ivCopy.data(), 16}, pad = {CKM_AES_CBC_PAD, ivCopy.data(), 16};
    Bytes data(64, 0x33), out(128);
    CK_ULONG len = out.size();
    ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &cbc, aes));
    // 17 is one byte over a block, and CBC without padding takes whole blocks only. Encryption and
    // decryption name the same mistake with different codes.
    EXPECT_EQ(CKR_DATA_LEN_RANGE, p11()->C_Encrypt(m_session, data.data(), 17, out.data(), &len));
    ASSERT_EQ(CKR_OK, p11()->C_DecryptInit(m_session, &cbc, aes));
    len = out.size();
    EXPECT_EQ(CKR_ENCRYPTED_DATA_LEN_RANGE, p11()->C_Decrypt(m_session, data.data(), 17, out.data(), &len));

    // Length queries of the padded mode: 16 -> 32, 15 -> 16; DES 8 -> 16.
    for (auto [mechanism, key, n, expected] : {std::make_tuple(pad, aes, 16UL, 32UL), std::make_tuple(pad, aes, 15UL, 16UL)}) {
        ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &mechanism, key));
        len = 0;
        EXPECT_EQ(CKR_OK, p11()->C_Encrypt(m_session, data.data(), n, nullptr, &len));
        EXPECT_EQ(expected, len);
        // Ends the operation that the query left open, or the next C_EncryptInit would find one
        // active. len already holds the capacity the query answered.
        p11()->C_Encrypt(m_session, data.data(), n, out.data(), &len);
    }
    CK_BYTE iv8[8] = {0};
    CK_MECHANISM desPad = {CKM_DES_CBC_PAD, iv8, 8};
    ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &desPad, des));
    len = 0;
    EXPECT_EQ(CKR_OK, p11()->C_Encrypt(m_session, data.data(), 8, nullptr, &len));
    EXPECT_EQ(16u, len);
    p11()->C_Encrypt(m_session, data.data(), 8, out.data(), &len);

    // Padding is checked whole: a last block whose padding bytes disagree,
    // and one whose count is 0 or above the block, are refused.
    for (const Bytes& badTail : {Concat({Bytes(12, 0x41), FromHex("01020304")}), Bytes(16, 0x00),
                                 Concat({Bytes(15, 0x41), FromHex("11")}), Concat({Bytes(14, 0x41), FromHex("0302")})}) {
        // OpenSSL's padding is off, so the hand-made tail is encrypted as it stands. A sound block
        // goes before it, which leaves the padding as the only thing wrong.
        const Bytes cipher = CipherWith("AES-128-CBC", aesKey, iv, Concat({Bytes(16, 0x41), badTail}), true, false);
        Bytes c = cipher;
        ASSERT_EQ(CKR_OK, p11()->C_DecryptInit(m_session, &pad, aes));
        len = out.size();
        EXPECT_NE(CKR_OK, p11()->C_Decrypt(m_session, c.data(), c.size(), out.data(), &len)) << Hex(badTail);
        ASSERT_EQ(CKR_OK, p11()->C_DecryptInit(m_session, &pad, aes));
        CK_RV rv = CKR_OK;
        // The output is ignored: the first block may already have been handed out before the last
        // one is refused. rv keeps the error of whichever call failed.
        InUpdates(p11(), m_session, false, c, {16}, &rv);
        EXPECT_NE(CKR_OK, rv) << "final of " << Hex(badTail);
    }
    // Wrong parameter length, key type, usage.
    CK_MECHANISM desCbc16 = {CKM_DES_CBC, ivCopy.data(), 16};
    EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, p11()->C_EncryptInit(m_session, &desCbc16, des));
    EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, p11()->C_EncryptInit(m_session, &cbc, des));
    Template noEncrypt;
    noEncrypt.Bool(CKA_ENCRYPT, false);
    // The same AES key value as before with only the usage flag changed, so the refusal can come
    // from nothing else. A refused init starts no operation, so these three checks need nothing to
    // close them.
    const CK_OBJECT_HANDLE locked = SecretKey(CKK_AES, aesKey, noEncrypt);
    EXPECT_EQ(CKR_KEY_FUNCTION_NOT_PERMITTED, p11()->C_EncryptInit(m_session, &cbc, locked));
}

TEST_F(CipherStackTest, KeyGeneration)
{
    struct Gen {
        CK_MECHANISM_TYPE mechanism;
        CK_KEY_TYPE type;
        size_t length;
        CK_MECHANISM_TYPE cipher;
    } gens[] = {{CKM_DES_KEY_GEN, CKK_DES, 8, CKM_DES_ECB},
                {CKM_DES2_KEY_GEN, CKK_DES2, 16, CKM_DES3_ECB},
                {CKM_DES3_KEY_GEN, CKK_DES3, 24, CKM_DES3_ECB},
                {CKM_AES_KEY_GEN, CKK_AES, 32, CKM_AES_ECB},
                {CKM_SMS4_KEY_GEN, CKK_SMS4, 16, CKM_SMS4_ECB}};
    for (const Gen& g : gens) {
        SCOPED_TRACE(std::to_string(g.mechanism));
        CK_MECHANISM m = {g.mechanism, nullptr, 0};
        // A set drops duplicates: a generator that repeated its value would leave one entry
        // instead of two.
        std::set<Bytes> values;
        for (int i = 0; i < 2; ++i) {
            Template t;
            // Only AES needs a length from the template; for the other mechanisms the key length
            // is fixed.
            if (g.type == CKK_AES) t.Ulong(CKA_VALUE_LEN, g.length);
            CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
            ASSERT_EQ(CKR_OK, p11()->C_GenerateKey(m_session, &m, t.data(), t.size(), &key));
            const Bytes value = Attr(m_session, key, CKA_VALUE);
            EXPECT_EQ(g.length, value.size());
            values.insert(value);
            EXPECT_EQ(g.type, Ulong(m_session, key, CKA_KEY_TYPE));
            EXPECT_EQ(Bytes{1}, Attr(m_session, key, CKA_LOCAL));
            // The template asks for no protection, so the value could be read above, and neither
            // history attribute may claim otherwise.
            EXPECT_EQ(Bytes{0}, Attr(m_session, key, CKA_ALWAYS_SENSITIVE));
            EXPECT_EQ(Bytes{0}, Attr(m_session, key, CKA_NEVER_EXTRACTABLE));
            CK_MECHANISM cipher = {g.cipher, nullptr, 0};
            EXPECT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &cipher, key));
            // 16 bytes are one AES or SM4 block or two DES blocks, so every mechanism in the table
            // takes them without padding.
            Bytes block(16, 1), out(16);
            CK_ULONG len = out.size();
            EXPECT_EQ(CKR_OK, p11()->C_Encrypt(m_session, block.data(), block.size(), out.data(), &len));
        }
        EXPECT_EQ(2u, values.size()) << "two generations differ";
    }
    // A sensitive, not extractable key keeps that history and its value.
    CK_MECHANISM aesGen = {CKM_AES_KEY_GEN, nullptr, 0};
    Template hidden;
    hidden.Ulong(CKA_VALUE_LEN, 16).Bool(CKA_SENSITIVE, true).Bool(CKA_EXTRACTABLE, false);
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_GenerateKey(m_session, &aesGen, hidden.data(), hidden.size(), &key));
    EXPECT_EQ(Bytes{1}, Attr(m_session, key, CKA_ALWAYS_SENSITIVE));
    EXPECT_EQ(Bytes{1}, Attr(m_session, key, CKA_NEVER_EXTRACTABLE));
    CK_RV rv = CKR_OK;
    // Only the result code matters here; the value itself must not be given out.
    Attr(m_session, key, CKA_VALUE, &rv);
    EXPECT_EQ(CKR_ATTRIBUTE_SENSITIVE, rv);

    // Template against mechanism.
    CK_MECHANISM des3Gen = {CKM_DES3_KEY_GEN, nullptr, 0};
    Template des2;
    // A two-key type asked of the three-key mechanism: the template may repeat the type the
    // mechanism makes but not contradict it.
    des2.Ulong(CKA_KEY_TYPE, CKK_DES2);
    EXPECT_EQ(CKR_TEMPLATE_INCONSISTENT, p11()->C_GenerateKey(m_session, &des3Gen, des2.data(), des2.size(), &key));
    const size_t before = Find(m_session, Template().Ulong(CKA_CLASS, CKO_SECRET_KEY)).size();
    // A value the call has to overwrite, which shows that a failed generation sets the handle to
    // CK_INVALID_HANDLE and does not leave it as it was.
    key = 77;
    EXPECT_EQ(CKR_FUNCTION_FAILED, p11()->C_GenerateKey(m_session, &aesGen, nullptr, 0, &key)) << "no CKA_VALUE_LEN";
    EXPECT_EQ(CK_INVALID_HANDLE, key);
    Template aes20;
    // AES keys are 16, 24 or 32 bytes long. Here the length is given but not allowed, while the
    // call before it gave none, and the two are answered differently.
    aes20.Ulong(CKA_VALUE_LEN, 20);
    EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, p11()->C_GenerateKey(m_session, &aesGen, aes20.data(), aes20.size(), &key));
    EXPECT_EQ(before, Find(m_session, Template().Ulong(CKA_CLASS, CKO_SECRET_KEY)).size()) << "no object remains";
    Template withValue;
    // 8 bytes is the right length for a DES key, so it is the presence of a value that is refused,
    // not its size.
    withValue.Bytes(CKA_VALUE, std::string(8, 'k'));
    CK_MECHANISM desGen = {CKM_DES_KEY_GEN, nullptr, 0};
    EXPECT_EQ(CKR_FUNCTION_FAILED, p11()->C_GenerateKey(m_session, &desGen, withValue.data(), withValue.size(), &key));
}

}  // namespace
}  // namespace p11_test
