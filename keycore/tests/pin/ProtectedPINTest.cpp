// ProtectedPINTest.cpp - the protected PIN: the cache blob's layout and its
// reading back, masking, and the PIN proofs checked against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProtectedPIN.h"
#include "qx_binding.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Encrypts whole blocks with OpenSSL, as the independent side of the comparison. Padding is off,
// so the input must be a multiple of 16 bytes and the output has the same length; any other length
// makes the final step fail and is reported by its expectation.
Bytes Sm4Ecb(const Bytes& key, const Bytes& in)
{
    // One spare block, since OpenSSL may ask for room beyond the input length; the surplus is cut
    // off by the resize at the end.
    Bytes out(in.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    EXPECT_EQ(1, EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr));
    // Set after the init call, which sets up the context. With padding left on, a 16-byte
    // challenge would come out as 32 bytes and match no proof.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(1, EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())));
    EXPECT_EQ(1, EVP_EncryptFinal_ex(ctx, out.data() + len, &fin));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(len + fin));
    return out;
}

// A proof key is the first 16 of the 32 digest bytes of the PIN's characters, because SM4 takes a
// 16-byte key.
Bytes ProofKey(const std::string& pin)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(pin.data()), pin.size(), digest);
    return Bytes(digest, digest + 16);
}

// The bytes run from A0 to AF and are all different, so a shifted or reordered challenge changes
// the proof.
Bytes Challenge()
{
    Bytes c(16);
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<unsigned char>(0xA0 + i);
    return c;
}

// Reads the characters back through the index operator. The loop stops at GetLength because a
// position past the end answers -1, which would turn into a stray character.
std::string Plain(CProtectedPIN& pin)
{
    std::string s;
    for (unsigned long p = 0; p < pin.GetLength(); ++p) s.push_back(static_cast<char>(pin[p]));
    return s;
}

// Loads plain characters through Unserialize. This works for up to 64 characters: from 65 bytes
// on, the input is read as a blob. A failed assertion leaves only this helper, and the calling
// test goes on.
void FromText(CProtectedPIN& pin, const std::string& text)
{
    Bytes bytes(text.begin(), text.end());
    ASSERT_EQ(1, pin.Unserialize(bytes.data(), bytes.size()));
}

// The algorithm library is loaded once for the whole suite and the result is kept in s_bound. Each
// test then stops in SetUp if the loading failed, before it calls through function pointers that
// were not bound.
class ProtectedPINTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_bound = LoadLib_Alg(0, const_cast<char*>(QX_LIB_DIR "/")) == 1; }
    void SetUp() override { ASSERT_TRUE(s_bound) << "libqxalg.so not built"; }
    static bool s_bound;
};

bool ProtectedPINTest::s_bound = false;

// Fixes the blob layout for a PIN given as plain bytes: one count byte, 64 bytes of masking key,
// then 257 bytes for each character, made of an index byte and 256 data bytes. Six characters take
// 65 + 6 * 257 = 1607 bytes.
TEST_F(ProtectedPINTest, PlainBytesSerialiseToSimpleEntries)
{
    CProtectedPIN pin;
    FromText(pin, "246810");
    Bytes blob(ProtectedPINBlobLength(kPinMaxChars));
    ASSERT_EQ(65u + 6 * 257u, pin.Serialize(blob.data()));
    EXPECT_EQ(6, blob[0]);
    EXPECT_EQ(Bytes(64, 0), Bytes(blob.begin() + 1, blob.begin() + 65)) << "the masking key is zero";
    for (unsigned long i = 0; i < 6; ++i) {
        // The length of a blob with i characters is also the offset of entry i: entry 0 starts at
        // 65, entry 1 at 322.
        const unsigned char* entry = blob.data() + ProtectedPINBlobLength(i);
        EXPECT_EQ(0, entry[0]);
        unsigned char masked = 0;
        // The mask is applied for position i, so the expected byte is computed for each position
        // and not once for each digit.
        pin.EncChar(static_cast<unsigned char>("246810"[i]), i, &masked);
        EXPECT_EQ(masked, entry[1]);
        // With index 0 the masked character is the first data byte, and the 255 others stay zero.
        EXPECT_EQ(Bytes(255, 0), Bytes(entry + 2, entry + 257));
    }
    CProtectedPIN back(blob.data(), 65 + 6 * 257);
    EXPECT_EQ("246810", Plain(back));
    EXPECT_EQ(0, back.Compare(&pin));
}

// Characters added one at a time get a nonzero index, unlike those given as plain bytes. The
// repeated "Zx9!" shows that equal characters at different positions are still read back
// correctly.
TEST_F(ProtectedPINTest, HiddenCharactersSurviveTheBlob)
{
    CProtectedPIN pin;
    for (char c : std::string("Zx9!Zx9!")) ASSERT_EQ(1, pin.AddChar(static_cast<unsigned char>(c)));
    Bytes blob(ProtectedPINBlobLength(8));
    ASSERT_EQ(blob.size(), pin.Serialize(blob.data()));
    for (unsigned long i = 0; i < 8; ++i) EXPECT_NE(0, blob[ProtectedPINBlobLength(i)]) << "index of " << i;
    // Longer input than the count needs is accepted; the rest is ignored.
    blob.resize(blob.size() + 10, 0xEE);
    CProtectedPIN back(blob.data(), blob.size());
    EXPECT_EQ("Zx9!Zx9!", Plain(back));
}

// Builds a blob by hand, 322 bytes long, to show that the reader follows the index byte. The
// filler 0x11 stands in the other data bytes, so reading any of them would not give "7".
TEST_F(ProtectedPINTest, BlobEntryWithIndexIsReadAtThatPosition)
{
    CProtectedPIN masker;
    unsigned char masked = 0;
    masker.EncChar('7', 0, &masked);
    Bytes blob(ProtectedPINBlobLength(1), 0x11);
    blob[0] = 1;
    std::memset(blob.data() + 1, 0, 64);
    blob[65] = 200;
    // The data bytes of entry 0 start at 66, after the count, the key and the index, so index 200
    // means byte 266 of the blob.
    blob[66 + 200] = masked;
    CProtectedPIN pin(blob.data(), blob.size());
    EXPECT_EQ("7", Plain(pin));
}

// The length decides how input is read: up to 64 bytes are plain characters, longer input must be
// a blob whose count is at most 64 and whose size covers that count. The constructor has to agree
// with Unserialize in each case.
TEST_F(ProtectedPINTest, InputsByLength)
{
    struct Case {
        const char* name;
        Bytes input;
        short ok;
        unsigned long chars;
    };
    Bytes emptyBlob(65, 0);
    Bytes sixtyFour(64, '5');
    // Long enough for 65 entries (16770 bytes), so the count alone is the reason for the refusal.
    Bytes countTooHigh(ProtectedPINBlobLength(65), 0);
    countTooHigh[0] = 65;
    // Two entries need 65 + 2 * 257 = 579 bytes; this has 578.
    Bytes tooShort(ProtectedPINBlobLength(2) - 1, 0);
    tooShort[0] = 2;
    // 0x31 is 49, so a blob with this count would need 65 + 49 * 257 = 12658 bytes.
    Bytes hundred(100, 0x31);  // count 0x31 needs far more bytes
    const Case cases[] = {
        {"empty blob", emptyBlob, 1, 0},
        {"64 plain bytes", sixtyFour, 1, 64},
        {"count above 64", countTooHigh, 0, 0},
        {"too short for its count", tooShort, 0, 0},
        {"100 bytes that are no blob", hundred, 0, 0},
    };
    for (const Case& c : cases) {
        CProtectedPIN pin;
        // Six characters are loaded first, so an expected length of 0 proves that refused input
        // clears the earlier PIN.
        FromText(pin, "999999");
        Bytes in = c.input;
        EXPECT_EQ(c.ok, pin.Unserialize(in.data(), in.size())) << c.name;
        EXPECT_EQ(c.chars, pin.GetLength()) << c.name;
        CProtectedPIN constructed(in.data(), in.size());
        EXPECT_EQ(c.chars, constructed.GetLength()) << c.name;
    }
    // Nothing given leaves the PIN as it was.
    CProtectedPIN pin;
    FromText(pin, "123");
    EXPECT_EQ(0, pin.Unserialize(nullptr, 5));
    EXPECT_EQ("123", Plain(pin));

    CProtectedPIN full(sixtyFour.data(), sixtyFour.size());
    Bytes blob(ProtectedPINBlobLength(64));
    // The largest blob: 65 + 64 * 257 bytes.
    EXPECT_EQ(16513u, full.Serialize(blob.data()));
    CProtectedPIN empty;
    EXPECT_EQ(65u, empty.Serialize(blob.data()));
    // The buffer still held the count 64 from the full PIN, so the zero shows that an empty PIN
    // writes its count too.
    EXPECT_EQ(0, blob[0]);
}

// Covers the limits of editing and the order that Compare gives.
TEST_F(ProtectedPINTest, EditingAndComparing)
{
    CProtectedPIN pin;
    for (int i = 0; i < 64; ++i) ASSERT_EQ(1, pin.AddChar('a'));
    EXPECT_EQ(0, pin.AddChar('b'));
    EXPECT_EQ(64u, pin.GetLength());
    EXPECT_EQ(-1, pin[64]);
    unsigned char out = 0xFF;
    pin.EncChar('x', 64, &out);
    // A position past the last one gives a zero byte; the output is not left at its old value
    // 0xFF.
    EXPECT_EQ(0, out);
    pin.Clear(0);
    EXPECT_TRUE(pin.IsEmpty());
    // Nothing is expected afterwards: on an empty PIN the call only has to return.
    pin.Backspace();

    CProtectedPIN four, six, sixOther;
    FromText(four, "9999");
    FromText(six, "111111");
    FromText(sixOther, "111131");
    // Length is compared before content: "9999" comes before "111111" although 9 is greater than
    // 1.
    EXPECT_EQ(-1, four.Compare(&six));
    EXPECT_EQ(1, six.Compare(&four));
    // With equal lengths the result is the difference at the first position that differs, here the
    // fifth: '1' - '3' = -2.
    EXPECT_EQ('1' - '3', six.Compare(&sixOther));
    // Two steps back turn "111131" into "1111", and two added characters make it "111111". That
    // PIN now mixes plain and hidden entries, yet must equal one made of plain entries only.
    sixOther.Backspace();
    sixOther.Backspace();
    ASSERT_EQ(1, sixOther.AddChar('1'));
    ASSERT_EQ(1, sixOther.AddChar('1'));
    EXPECT_EQ(0, six.Compare(&sixOther));
}

// The padding is one 0x80 byte and then zeros up to the block end. It is never empty, so 16 bytes
// grow to 32, while 15 need just the one byte.
TEST_F(ProtectedPINTest, PaddingAddsUpToOneBlock)
{
    struct Case {
        unsigned long len;
        unsigned long padded;
    } const cases[] = {{16, 32}, {23, 32}, {0, 16}, {15, 16}};
    for (const Case& c : cases) {
        // The source has one byte too many so that it is not empty for length 0, and the 0xFF in
        // the target shows that the zeros are really written.
        Bytes src(c.len + 1, 0x5A), dst(c.len + 16, 0xFF);
        ASSERT_EQ(c.padded, _PaddingData(QXA_SYMM_SM4, src.data(), c.len, dst.data())) << c.len;
        EXPECT_EQ(0x80, dst[c.len]);
        for (unsigned long i = c.len + 1; i < c.padded; ++i) EXPECT_EQ(0, dst[i]) << c.len;
    }
    Bytes src(8, 1), dst(16);
    // DES works on 8-byte blocks, so a full block of 8 gets a second one.
    EXPECT_EQ(16u, _PaddingData(QXA_SYMM_DES2, src.data(), 8, dst.data()));
}

TEST_F(ProtectedPINTest, ProofsMatchAnIndependentComputation)
{
    const std::string oldPin = "246810", newPin = "135790";
    CProtectedPIN pin, fresh;
    FromText(pin, oldPin);
    FromText(fresh, newPin);
    Bytes challenge = Challenge();

    Bytes response(16);
    // The response is the challenge enciphered under the key made from the PIN.
    EXPECT_EQ(16u, pin.GetChallengeResponse_VerifyPIN(QXA_SYMM_SM4, QXA_HASH_SHA256, challenge.data(), 16,
                                                       response.data()));
    EXPECT_EQ(Sm4Ecb(ProofKey(oldPin), challenge), response);

    Bytes enced(16);
    // Here the roles are swapped: the challenge is the key, and the PIN, filled with zeros to 16
    // bytes, is the data.
    EXPECT_EQ(16u, pin.GetEncedPin(QXA_SYMM_SM4, challenge.data(), 16, enced.data()));
    Bytes block(16, 0);
    std::memcpy(block.data(), oldPin.data(), oldPin.size());
    EXPECT_EQ(Sm4Ecb(challenge, block), enced);

    Bytes proof(64);
    ASSERT_EQ(32u, pin.GetChallengeResponse_ChangePIN(QXA_SYMM_SM4, QXA_HASH_SHA256, challenge.data(), 16, &fresh,
                                                      proof.data()));
    // The plain text of a change proof: a count of 22 (16 challenge bytes and 6 new digits), the
    // challenge, the new PIN, then 0x80 at 1 + 22 = 23 and zeros up to 32. It is enciphered under
    // the old PIN's key.
    Bytes expected(32, 0);
    expected[0] = 22;
    std::memcpy(expected.data() + 1, challenge.data(), 16);
    std::memcpy(expected.data() + 17, newPin.data(), 6);
    expected[23] = 0x80;
    proof.resize(32);
    EXPECT_EQ(Sm4Ecb(ProofKey(oldPin), expected), proof);

    Bytes unlock(64);
    ASSERT_EQ(32u, pin.GetChallengeResponse_UnlockPIN(QXA_SYMM_SM4, QXA_HASH_SHA256, challenge.data(), 16, &fresh,
                                                      unlock.data()));
    unlock.resize(32);
    EXPECT_EQ(proof, unlock);

    // A hidden PIN and a PIN read from a blob give the same proofs.
    CProtectedPIN hidden;
    for (char c : oldPin) hidden.AddChar(static_cast<unsigned char>(c));
    Bytes blob(ProtectedPINBlobLength(6));
    hidden.Serialize(blob.data());
    CProtectedPIN cached(blob.data(), blob.size());
    Bytes again(16);
    cached.GetChallengeResponse_VerifyPIN(QXA_SYMM_SM4, QXA_HASH_SHA256, challenge.data(), 16, again.data());
    EXPECT_EQ(response, again);
}

// The count byte would have to hold 200 + 64 = 264, more than 255. The call must answer 0 before
// it touches the output.
TEST_F(ProtectedPINTest, ChangeProofRefusesWhatTheCountByteCannotHold)
{
    CProtectedPIN pin, fresh;
    FromText(pin, "246810");
    for (int i = 0; i < 64; ++i) fresh.AddChar('1');
    Bytes challenge(200, 0x42), out(400, 0xCC);
    EXPECT_EQ(0u, pin.GetChallengeResponse_ChangePIN(QXA_SYMM_SM4, QXA_HASH_SHA256, challenge.data(), 200, &fresh,
                                                     out.data()));
    EXPECT_EQ(Bytes(400, 0xCC), out) << "nothing written";
}

// The algorithm library failing under the proofs: SM4 refused (the PIN's
// masking still works), or the digest refusing its input.
FN_QXA_Encrypt* g_realEncrypt = nullptr;
// Stands in for the cipher function and reports failure for SM4 alone. Other algorithms go to
// g_realEncrypt, which must therefore be set before this function is installed.
short RefuseSM4(QXA_SymmAID alg, QXA_SymmMode mode, const unsigned char* key, int keyLen, int reserved,
                const unsigned char* iv, const unsigned char* in, int inLen, unsigned char* out)
{
    if (alg == QXA_SYMM_SM4) return 0;
    return g_realEncrypt(alg, mode, key, keyLen, reserved, iv, in, inLen, out);
}
short RefuseUpdate(long, const unsigned char*, int) { return 0; }

TEST_F(ProtectedPINTest, ProofsThatCannotBeComputedAnswerNothing)
{
    CProtectedPIN pin, fresh;
    FromText(pin, "246810");
    FromText(fresh, "135790");
    Bytes challenge = Challenge();
    // Runs four proofs in a fixed order, so lengths[1] is the enciphered PIN. They share one
    // output buffer, which is examined only when all of them are expected to fail, since a proof
    // that succeeds fills it with cipher text.
    auto proofs = [&](bool allFail) {
        std::vector<unsigned long> lengths;
        Bytes out(64, 0xCC);
        lengths.push_back(
            pin.GetChallengeResponse_VerifyPIN(QXA_SYMM_SM4, QXA_HASH_SHA256, challenge.data(), 16, out.data()));
        lengths.push_back(pin.GetEncedPin(QXA_SYMM_SM4, challenge.data(), 16, out.data()));
        lengths.push_back(pin.GetChallengeResponse_ChangePIN(QXA_SYMM_SM4, QXA_HASH_SHA256, challenge.data(), 16,
                                                             &fresh, out.data()));
        lengths.push_back(pin.GetChallengeResponse_SetPIN(QXA_SYMM_SM4, QXA_HASH_SHA256, challenge.data(), 16, &fresh,
                                                          out.data()));
        if (allFail) {
            for (unsigned char b : out) {
                // Each byte was either never written (0xCC) or cleared (0).
                EXPECT_TRUE(b == 0 || b == 0xCC) << "no half-computed proof is left";
            }
        }
        return lengths;
    };
    const std::vector<unsigned long> none(4, 0);

    g_realEncrypt = QXA_Encrypt;
    // The binding is a global function pointer, so it is put back right after the call; otherwise
    // later tests would use the failing cipher.
    QXA_Encrypt = RefuseSM4;
    EXPECT_EQ(none, proofs(true)) << "the cipher failed";
    QXA_Encrypt = g_realEncrypt;

    FN_QXA_Hash_Update* realUpdate = QXA_Hash_Update;
    QXA_Hash_Update = RefuseUpdate;
    unsigned char digest[128];
    EXPECT_EQ(0, pin.GetDigest(QXA_HASH_SHA256, digest));
    const std::vector<unsigned long> lengths = proofs(false);
    // Restored before the results are judged, and needed for the last run below.
    QXA_Hash_Update = realUpdate;
    EXPECT_EQ(0u, lengths[0]) << "the digest failed: no proof key";
    EXPECT_EQ(0u, lengths[2]);
    EXPECT_EQ(16u, lengths[1]) << "the enciphered PIN takes no digest";

    // The failures leave nothing behind in the PINs. The change proofs are 1 + 16 + 6 = 23 bytes,
    // padded to 32.
    EXPECT_EQ((std::vector<unsigned long>{16, 16, 32, 32}), proofs(false)) << "and all is well again";
}

}  // namespace
