// Sm2MechanismStackTest.cpp - the SM2 mechanisms against OpenSSL: signatures
// made on the key and checked by OpenSSL with the default user identity,
// verification in software of the published example, encryption and
// decryption on the key in C1 || C3 || C2 blocks (OpenSSL on the other side
// where it holds the key), the length rules, guard bytes past every stated
// capacity, and the refusals.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/x509.h>

#include <string>

#include "KeyStackFixture.h"
#include "Sm2KeyMaker.h"

namespace p11_test {
namespace {

// Runs the SM2 mechanisms through the PKCS#11 calls and checks each result against OpenSSL, a
// published example or the length arithmetic. Sm2OnKey supplies a key pair with its session and an
// OpenSSL copy of the public key; Sign, Verify and Crypt each run a whole operation from its init
// call on. Ciphertext is a row of blocks, each with 96 bytes of C1 and C3 before at most 159 bytes
// of data, and most of the expected lengths follow from that. Output buffers are filled with one
// guard value, so a write past the stated capacity, or into a buffer that should stay untouched,
// becomes visible.
constexpr CK_BYTE kGuard = 0xA5;

// Reads two digits per byte, so "0AFF" gives 0x0A and 0xFF; a single digit left at the end is
// dropped.
Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The first argument is taken by value and extended, so the caller's own buffer keeps its content
// even when the result is assigned back to it.
Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Z of GM/T 0003 for the default identity, computed here from the curve's
// parameters as OpenSSL knows them: SM3(ENTL || ID || a || b || xG || yG || x || y).
Bytes DefaultZ(const Bytes& point)
{
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
    // OpenSSL hands out p together with a and b; p is not part of the hash input and is only freed
    // at the end.
    EC_GROUP_get_curve(group, p, a, b, nullptr);
    EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), x, y, nullptr);
    // ENTL is the identity's length in bits as two big-endian bytes: 16 characters are 128 bits,
    // 0x0080.
    Bytes input = {0x00, 0x80};
    const std::string id = "1234567812345678";
    input.insert(input.end(), id.begin(), id.end());
    for (BIGNUM* v : {a, b, x, y}) {
        Bytes field(32);
        // Each number takes exactly 32 bytes, padded with zeros on the left. Without the padding a
        // value with a leading zero byte would shift all that follows and change the hash.
        BN_bn2binpad(v, field.data(), 32);
        input = Concat(input, field);
    }
    // The point arrives as x || y without a format byte, so its 64 bytes complete the input: 2 +
    // 16 + 4 * 32 + 64 = 210 bytes.
    input = Concat(input, point);
    for (BIGNUM* v : {p, a, b, x, y}) BN_free(v);
    EC_GROUP_free(group);
    return Sm3(input);
}

// The usable part is filled with the guard value too, not only the tail, so a check from offset 0
// can prove that nothing at all was written.
Bytes Guarded(size_t capacity, size_t guard = 16)
{
    return Bytes(capacity + guard, kGuard);
}

// Checks from an offset to the end: the stated capacity after a call that writes, 0 after one that
// must leave the whole buffer alone.
bool GuardIntact(const Bytes& buffer, size_t from)
{
    for (size_t i = from; i < buffer.size(); ++i)
        if (buffer[i] != kGuard) return false;
    return true;
}

class Sm2MechanismStackTest : public KeyStackTest {
protected:
    // Runs one complete signing operation. A refusal by C_SignInit is returned as it is, so a
    // caller can't tell from the code alone which of the two calls refused; *signature changes
    // only on success.
    CK_RV Sign(CK_SESSION_HANDLE session, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, Bytes data, Bytes* signature)
    {
        CK_MECHANISM m = {type, nullptr, 0};
        if (CK_RV rv = p11()->C_SignInit(session, &m, key)) return rv;
        Bytes out = Guarded(64);
        CK_ULONG len = 64;
        const CK_RV rv = p11()->C_Sign(session, Data(data), data.size(), out.data(), &len);
        // Checked before the result is looked at, so a failing C_Sign is held to the same bound.
        EXPECT_TRUE(GuardIntact(out, 64)) << "nothing past the stated 64 bytes";
        if (rv == CKR_OK) signature->assign(out.begin(), out.begin() + static_cast<long>(len));
        return rv;
    }
    // Passes the signature with its real length, so that signatures of a wrong length reach the
    // library and are judged there.
    CK_RV Verify(CK_SESSION_HANDLE session, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, Bytes data, Bytes signature)
    {
        CK_MECHANISM m = {type, nullptr, 0};
        if (CK_RV rv = p11()->C_VerifyInit(session, &m, key)) return rv;
        return p11()->C_Verify(session, Data(data), data.size(), Data(signature), signature.size());
    }
    // Encrypts or decrypts in the usual two steps: a call with a null buffer asks for the length,
    // then the same operation runs with a buffer of just that size. It relies on the query leaving
    // the operation active, and *out changes only on success.
    CK_RV Crypt(CK_SESSION_HANDLE session, bool encrypt, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, Bytes in,
                Bytes* out)
    {
        CK_MECHANISM m = {type, nullptr, 0};
        CK_RV rv = encrypt ? p11()->C_EncryptInit(session, &m, key) : p11()->C_DecryptInit(session, &m, key);
        if (rv != CKR_OK) return rv;
        CK_ULONG len = 0;
        rv = encrypt ? p11()->C_Encrypt(session, Data(in), in.size(), nullptr, &len)
                     : p11()->C_Decrypt(session, Data(in), in.size(), nullptr, &len);
        if (rv != CKR_OK) return rv;
        // Kept apart because the second call overwrites len, while the guard check and the
        // comparison need the length first told.
        const CK_ULONG stated = len;
        Bytes buffer = Guarded(stated);
        rv = encrypt ? p11()->C_Encrypt(session, Data(in), in.size(), buffer.data(), &len)
                     : p11()->C_Decrypt(session, Data(in), in.size(), buffer.data(), &len);
        EXPECT_TRUE(GuardIntact(buffer, stated)) << "nothing past the stated " << stated << " bytes";
        if (rv == CKR_OK) {
            EXPECT_EQ(stated, len) << "the length query told the length";
            out->assign(buffer.begin(), buffer.begin() + static_cast<long>(len));
        }
        return rv;
    }
};

TEST_F(Sm2MechanismStackTest, SignaturesMadeOnTheKeyVerifyWithOpenSslAndTheProvider)
{
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    Pkey publicKey;
    // The flag chooses the kind of pair: true gives a signature pair, false an exchange pair,
    // which the encryption tests use.
    const KeyPair pair = Sm2OnKey("sm2-signing", true, &session, &publicKey);
    ASSERT_NE(CK_INVALID_HANDLE, pair.privateKey);
    const Bytes point = Sm2Point(publicKey.get());
    // The point is x || y at 32 bytes each, so its second half must equal the Y attribute on the
    // key.
    EXPECT_EQ(Bytes(point.begin() + 32, point.end()), Attr(session, pair.publicKey, CKA_SM2_Y));

    const Bytes message = BytesOf("transfer 100.00 to account 6222 0000 1111 2222");
    // The digest SM2 really signs: SM3 over Z and the message, where Z binds the identity and the
    // public key.
    const Bytes e = Sm3(Concat(DefaultZ(point), message));
    const struct {
        CK_MECHANISM_TYPE type;
        Bytes signedData;  // what the mechanism takes: the message, or its digest e
    } cases[] = {{CKM_SM3_SM2, message}, {CKM_SM3_SM2_SIGN, message}, {CKM_SM2, e}};
    // The first two mechanisms compute e from the message themselves, CKM_SM2 is handed it. All
    // three must therefore give signatures that OpenSSL accepts over the same message.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type));
        Bytes signature;
        ASSERT_EQ(CKR_OK, Sign(session, c.type, pair.privateKey, c.signedData, &signature));
        ASSERT_EQ(64u, signature.size());
        EXPECT_TRUE(VerifySm2(publicKey.get(), message, signature)) << "OpenSSL, default user identity";
        EXPECT_EQ(CKR_OK, Verify(session, c.type, pair.publicKey, c.signedData, signature));
        Bytes other = c.signedData;
        // Flipping one bit keeps the length, so the digest form still gets 32 bytes and has to
        // fail on the signature, not on the data length.
        other[0] ^= 1;
        EXPECT_EQ(CKR_SIGNATURE_INVALID, Verify(session, c.type, pair.publicKey, other, signature));
        signature[63] ^= 1;
        EXPECT_EQ(CKR_SIGNATURE_INVALID, Verify(session, c.type, pair.publicKey, c.signedData, signature));
        // The signature is already altered at this point; cut to 63 bytes it gets the length error
        // instead, so the length is judged first.
        EXPECT_EQ(CKR_SIGNATURE_LEN_RANGE,
                  Verify(session, c.type, pair.publicKey, c.signedData, Bytes(signature.begin(), signature.end() - 1)));
    }
    // CKM_SM2_VERIFY checks the digest form of any SM2 signature.
    Bytes signature;
    ASSERT_EQ(CKR_OK, Sign(session, CKM_SM3_SM2, pair.privateKey, message, &signature));
    EXPECT_EQ(CKR_OK, Verify(session, CKM_SM2_VERIFY, pair.publicKey, e, signature)) << "the digest form";
}

TEST_F(Sm2MechanismStackTest, SigningLengthsAndRefusals)
{
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    Pkey publicKey;
    const KeyPair pair = Sm2OnKey("sm2-lengths", true, &session, &publicKey);
    ASSERT_NE(CK_INVALID_HANDLE, pair.privateKey);
    Bytes digest(32, 0x31), out = Guarded(64);
    CK_MECHANISM m = {CKM_SM2, nullptr, 0};
    // This one init serves the next three C_Sign calls: neither the length query nor the short
    // buffer ends the operation, only the signature does.
    ASSERT_EQ(CKR_OK, p11()->C_SignInit(session, &m, pair.privateKey));
    CK_ULONG len = 0;
    EXPECT_EQ(CKR_OK, p11()->C_Sign(session, digest.data(), digest.size(), nullptr, &len));
    EXPECT_EQ(64u, len);
    len = 63;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11()->C_Sign(session, digest.data(), digest.size(), out.data(), &len));
    EXPECT_EQ(64u, len);
    EXPECT_TRUE(GuardIntact(out, 0)) << "a short buffer is not written";
    // len is 64 again because the refused call stored the needed length, and it now serves as the
    // stated capacity.
    ASSERT_EQ(CKR_OK, p11()->C_Sign(session, digest.data(), digest.size(), out.data(), &len));
    EXPECT_EQ(64u, len);
    EXPECT_TRUE(GuardIntact(out, 64));

    // A digest of 31 bytes reaches the key's side, which refuses it.
    Bytes signature;
    // Sign can start a new operation here because the successful C_Sign above ended the previous
    // one.
    EXPECT_EQ(CKR_ARGUMENTS_BAD, Sign(session, CKM_SM2, pair.privateKey, Bytes(31, 0x31), &signature));
    // With recovery: the signature itself.
    ASSERT_EQ(CKR_OK, p11()->C_SignRecoverInit(session, &m, pair.privateKey));
    len = 64;
    ASSERT_EQ(CKR_OK, p11()->C_SignRecover(session, digest.data(), digest.size(), out.data(), &len));
    // What C_SignRecover returns is an ordinary 64-byte signature over the digest, so plain
    // verification accepts it.
    EXPECT_EQ(CKR_OK, Verify(session, CKM_SM2, pair.publicKey, digest, Bytes(out.begin(), out.begin() + 64)));

    // Signing takes any parameter and ignores it (the default identity is
    // used all the same); verification takes none.
    CK_BYTE userId[] = "ALICE123@YAHOO.COM";
    const Bytes message = BytesOf("pay 42"), e = Sm3(Concat(DefaultZ(Sm2Point(publicKey.get())), message));
    const struct {
        CK_MECHANISM_TYPE type;
        Bytes signedData;
        CK_VOID_PTR parameter;
        CK_ULONG parameterLen;
    } withParameter[] = {{CKM_SM3_SM2, message, userId, sizeof userId - 1},
                         {CKM_SM3_SM2_SIGN, message, userId, 1},
                         {CKM_SM2, e, nullptr, 0x7FFFFFFF}};
    for (const auto& c : withParameter) {
        SCOPED_TRACE(std::to_string(c.type) + " parameter length " + std::to_string(c.parameterLen));
        CK_MECHANISM p = {c.type, c.parameter, c.parameterLen};
        ASSERT_EQ(CKR_OK, p11()->C_SignInit(session, &p, pair.privateKey));
        Bytes data = c.signedData, sig = Guarded(64);
        len = 64;
        ASSERT_EQ(CKR_OK, p11()->C_Sign(session, data.data(), data.size(), sig.data(), &len));
        ASSERT_EQ(64u, len);
        // OpenSSL verifies with the default identity, so success proves that the identity in the
        // parameter did not enter Z.
        EXPECT_TRUE(VerifySm2(publicKey.get(), message, Bytes(sig.begin(), sig.begin() + 64)));
        // The very parameter that signing has just ignored stops a verification at its init.
        EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, p11()->C_VerifyInit(session, &p, pair.publicKey));
    }
    CK_MECHANISM sm2WithId = {CKM_SM2, userId, sizeof userId - 1};
    ASSERT_EQ(CKR_OK, p11()->C_SignRecoverInit(session, &sm2WithId, pair.privateKey));
    len = 64;
    ASSERT_EQ(CKR_OK, p11()->C_SignRecover(session, digest.data(), digest.size(), out.data(), &len));
    EXPECT_EQ(CKR_OK, Verify(session, CKM_SM2, pair.publicKey, digest, Bytes(out.begin(), out.begin() + 64)));

    // Single-part mechanisms; the operations they do not run are refused at the start.
    CK_MECHANISM sm3 = {CKM_SM3_SM2, nullptr, 0};
    ASSERT_EQ(CKR_OK, p11()->C_SignInit(session, &sm3, pair.privateKey));
    // C_SignInit can't tell a single-part from a multi-part operation, so the refusal comes only
    // with the first update.
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, p11()->C_SignUpdate(session, digest.data(), digest.size()));
    CK_MECHANISM verifyOnly = {CKM_SM2_VERIFY, nullptr, 0};
    EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_SignInit(session, &verifyOnly, pair.privateKey));
    CK_MECHANISM encryptOnly = {CKM_SM2_ENCRYPT, nullptr, 0};
    EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_SignInit(session, &encryptOnly, pair.privateKey));
    EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_VerifyRecoverInit(session, &m, pair.publicKey));
    // A signature pair neither encrypts nor decrypts.
    EXPECT_EQ(CKR_KEY_FUNCTION_NOT_PERMITTED, p11()->C_EncryptInit(session, &encryptOnly, pair.publicKey));
    // Not an SM2 key.
    const KeyPair rsa = GenerateOrFail(session, 1024, "rsa-beside", "R1");
    EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, p11()->C_SignInit(session, &m, rsa.privateKey));
}

// GM/T 0003.5, annex A: the example signature over "message digest" with the
// default identity, checked in software through the provider.
TEST_F(Sm2MechanismStackTest, PublishedExampleVerifiesInSoftware)
{
    const Bytes x = FromHex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020");
    const Bytes y = FromHex("CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
    const Bytes z = FromHex("B2E14C5C79C6DF5B85F4FE7ED8DB7A262B9DA7E07CCB0EA9F4747B8CCDA8A4F3");
    const Bytes e = FromHex("F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640");
    const Bytes signature = FromHex(
        "F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
        "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA");
    const Bytes message = BytesOf("message digest");
    // The test's own Z and e agree with the standard's.
    ASSERT_EQ(z, DefaultZ(Concat(x, y)));
    ASSERT_EQ(e, Sm3(Concat(z, message)));

    // No login is made: the public key is a session object and its verification needs none.
    const CK_SESSION_HANDLE session = Open(1);
    Template t;
    t.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_SM2).Bool(CKA_VERIFY, true).Bytes(CKA_SM2_X, x)
        .Bytes(CKA_SM2_Y, y);
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(session, t.data(), t.size(), &key));
    EXPECT_EQ(CKR_OK, Verify(session, CKM_SM3_SM2, key, message, signature));
    EXPECT_EQ(CKR_OK, Verify(session, CKM_SM3_SM2_SIGN, key, message, signature));
    EXPECT_EQ(CKR_OK, Verify(session, CKM_SM2, key, e, signature));
    EXPECT_EQ(CKR_SIGNATURE_INVALID, Verify(session, CKM_SM3_SM2, key, BytesOf("message digesT"), signature));
    // "message digest" is 14 bytes long, so CKM_SM2 refuses it as data before the signature
    // matters.
    EXPECT_EQ(CKR_DATA_LEN_RANGE, Verify(session, CKM_SM2, key, message, signature)) << "the digest form takes 32 bytes";
    Pkey standard = Sm2PublicKey(Concat(x, y));
    EXPECT_TRUE(VerifySm2(standard.get(), message, signature)) << "OpenSSL agrees";
}

TEST_F(Sm2MechanismStackTest, EncryptionAndDecryptionOnTheKey)
{
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    Pkey publicKey;
    const KeyPair pair = Sm2OnKey("sm2-exchange", false, &session, &publicKey);
    ASSERT_NE(CK_INVALID_HANDLE, pair.privateKey);
    // One block, two whole blocks and a part, for both mechanisms: encrypted
    // on the key, decrypted on the key.
    const struct {
        CK_MECHANISM_TYPE type;
        // Each started block of 159 plain bytes adds 96: 100 bytes become 196, 318 fill two blocks
        // and become 510, and 400 split into 159 + 159 + 82 and become 400 + 3 * 96 = 688.
        size_t plainLen, cipherLen;
    } cases[] = {{CKM_SM2_ENCRYPT, 1, 97},   {CKM_SM2_ENCRYPT, 100, 196}, {CKM_SM2, 159, 255},
                 {CKM_SM2, 318, 510},        {CKM_SM2_ENCRYPT, 400, 688}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.plainLen) + " bytes");
        Bytes plain(c.plainLen);
        // The pattern differs from block to block: byte 0 is 1, while byte 159, the first of the
        // second block, is 1114 modulo 256 = 90. Blocks put back in the wrong order would not
        // compare equal.
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7 + 1);
        Bytes cipher, back;
        ASSERT_EQ(CKR_OK, Crypt(session, true, c.type, pair.publicKey, plain, &cipher));
        EXPECT_EQ(c.cipherLen, cipher.size());
        ASSERT_EQ(CKR_OK, Crypt(session, false, c.type, pair.privateKey, cipher, &back));
        EXPECT_EQ(plain, back);
    }
    // OpenSSL encrypts to the key's public key; the key decrypts.
    const Bytes secret = BytesOf("session key 0123456789abcdef");
    const Bytes foreign = EncryptSm2(publicKey.get(), secret);
    // The 28 bytes fit into one block, so C1 and C3 are added once: 124 bytes.
    ASSERT_EQ(secret.size() + 96, foreign.size());
    Bytes back;
    ASSERT_EQ(CKR_OK, Crypt(session, false, CKM_SM2_ENCRYPT, pair.privateKey, foreign, &back));
    EXPECT_EQ(secret, back);

    // A changed ciphertext decrypts to nothing, and the buffer stays as it was.
    Bytes tampered = foreign;
    // C1 takes bytes 0 to 63, C3 bytes 64 to 95, and C2 begins at 96. With a changed C3 the hash
    // check of the decryption has to fail.
    tampered[70] ^= 1;  // in C3
    CK_MECHANISM m = {CKM_SM2_ENCRYPT, nullptr, 0};
    ASSERT_EQ(CKR_OK, p11()->C_DecryptInit(session, &m, pair.privateKey));
    Bytes out = Guarded(0, 64);
    // 64 is more than the 28 bytes of plaintext, so the failure can't be put down to a short
    // buffer.
    CK_ULONG len = 64;
    EXPECT_NE(CKR_OK, p11()->C_Decrypt(session, tampered.data(), tampered.size(), out.data(), &len));
    EXPECT_TRUE(GuardIntact(out, 0));

    // Short buffers: the length, and nothing written.
    ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(session, &m, pair.publicKey));
    len = secret.size() + 95;
    Bytes copy = secret;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11()->C_Encrypt(session, copy.data(), copy.size(), out.data(), &len));
    EXPECT_EQ(secret.size() + 96, len);
    EXPECT_TRUE(GuardIntact(out, 0));
    Bytes cipher = foreign;
    ASSERT_EQ(CKR_OK, p11()->C_DecryptInit(session, &m, pair.privateKey));
    // One byte less than the 28 the plaintext takes; the call must answer with 28 and leave the
    // buffer alone.
    len = secret.size() - 1;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11()->C_Decrypt(session, cipher.data(), cipher.size(), out.data(), &len));
    EXPECT_EQ(secret.size(), len);
    EXPECT_TRUE(GuardIntact(out, 0));
}

// The lengths a query gives and the lengths no ciphertext has (the last
// block must hold more than C1 and C3: no length below 96 is ever answered).
TEST_F(Sm2MechanismStackTest, EncryptionLengthRules)
{
    const CK_SESSION_HANDLE session = Open(1);
    // Only the public half is used: the first 32 bytes of the point become X, the rest Y, and the
    // library never sees the private key.
    const Bytes point = Sm2Point(MakeSm2Key().get());
    Template t;
    t.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_SM2).Bool(CKA_ENCRYPT, true)
        .Bytes(CKA_SM2_X, Bytes(point.begin(), point.begin() + 32)).Bytes(CKA_SM2_Y, Bytes(point.begin() + 32, point.end()));
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(session, t.data(), t.size(), &key));
    const struct {
        CK_ULONG plain, cipher;
    } encryption[] = {{1, 97}, {100, 196}, {158, 254}, {159, 255}, {160, 352}, {318, 510}, {319, 607}};
    CK_MECHANISM m = {CKM_SM2_ENCRYPT, nullptr, 0};
    Bytes data(400, 0x42);
    for (const auto& e : encryption) {
        ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(session, &m, key));
        CK_ULONG len = 0;
        EXPECT_EQ(CKR_OK, p11()->C_Encrypt(session, data.data(), e.plain, nullptr, &len)) << e.plain;
        EXPECT_EQ(e.cipher, len) << e.plain;
        // The operation runs on after a query; the encryption ends it.
        Bytes out(e.cipher);
        len = out.size();
        ASSERT_EQ(CKR_OK, p11()->C_Encrypt(session, data.data(), e.plain, out.data(), &len)) << e.plain;
    }
    ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(session, &m, key));
    CK_ULONG len = 0;
    // Zero bytes are refused already at the length query; the test fixes no particular error code
    // for it.
    EXPECT_NE(CKR_OK, p11()->C_Encrypt(session, data.data(), 0, nullptr, &len)) << "nothing to encrypt";
}

TEST_F(Sm2MechanismStackTest, DecryptionLengthRules)
{
    // Decryption starts with a private key: an exchange pair of the key.
    CK_SESSION_HANDLE user = CK_INVALID_HANDLE;
    Pkey publicKey;
    const KeyPair pair = Sm2OnKey("sm2-length", false, &user, &publicKey);
    ASSERT_NE(CK_INVALID_HANDLE, pair.privateKey);
    const struct {
        CK_ULONG cipher;
        CK_RV rv;
        CK_ULONG plain;
    } decryption[] = {{97, CKR_OK, 1},        {196, CKR_OK, 100},   {255, CKR_OK, 159},
                      {510, CKR_OK, 318},     {607, CKR_OK, 319},
                      {50, CKR_ENCRYPTED_DATA_LEN_RANGE, 0},        {96, CKR_ENCRYPTED_DATA_LEN_RANGE, 0},
                      {606, CKR_ENCRYPTED_DATA_LEN_RANGE, 0},       {351, CKR_ENCRYPTED_DATA_LEN_RANGE, 0}};
    // Filler, not a ciphertext. That is enough because each call is a query with a null buffer,
    // answered from the length alone.
    Bytes cipher(700, 0x17);
    CK_MECHANISM m = {CKM_SM2_ENCRYPT, nullptr, 0};
    CK_ULONG len = 0;
    for (const auto& d : decryption) {
        // A session of its own per query: closing it ends the operation without the key.
        const CK_SESSION_HANDLE query = Open(1);
        // The private key's handle came from the user session, yet it serves in this one as well;
        // the user session stays open meanwhile.
        ASSERT_EQ(CKR_OK, p11()->C_DecryptInit(query, &m, pair.privateKey));
        // A value no query gives, so the refused lengths can be seen to leave len unwritten.
        len = 12345;
        EXPECT_EQ(d.rv, p11()->C_Decrypt(query, cipher.data(), d.cipher, nullptr, &len)) << d.cipher;
        if (d.rv == CKR_OK) {
            EXPECT_EQ(d.plain, len) << d.cipher;
        } else {
            EXPECT_EQ(12345u, len) << "no length for a length no ciphertext has";
        }
        EXPECT_EQ(CKR_OK, p11()->C_CloseSession(query));
    }
}

// Encryption with a public key that is not on the key runs in software; its
// blocks are OpenSSL's to decrypt.
TEST_F(Sm2MechanismStackTest, EncryptionToAnOutsideKeyInSoftware)
{
    const CK_SESSION_HANDLE session = Open(1);
    Pkey peer = MakeSm2Key();
    const Bytes point = Sm2Point(peer.get());
    Template t;
    t.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_SM2).Bool(CKA_ENCRYPT, true)
        .Bytes(CKA_SM2_X, Bytes(point.begin(), point.begin() + 32)).Bytes(CKA_SM2_Y, Bytes(point.begin() + 32, point.end()));
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(session, t.data(), t.size(), &key));
    Bytes plain(200);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i);
    Bytes cipher;
    ASSERT_EQ(CKR_OK, Crypt(session, true, CKM_SM2_ENCRYPT, key, plain, &cipher));
    // 200 bytes split into 159 and 41: a full block of 255 and a last one of 41 + 96 = 137,
    // together 392.
    ASSERT_EQ(255u + 41 + 96, cipher.size());
    // The ciphertext is cut at 255 because each block has its own C1 and C3 and is decrypted by
    // itself; the two plaintexts then join in order.
    const Bytes first = DecryptSm2(peer.get(), Bytes(cipher.begin(), cipher.begin() + 255));
    const Bytes second = DecryptSm2(peer.get(), Bytes(cipher.begin() + 255, cipher.end()));
    EXPECT_EQ(plain, Concat(first, second));
}

// CKM_SM2_ENCRYPT as a wrapping mechanism: a secret key wrapped with the
// key's public key comes back through a decryption on the key, and a private
// key OpenSSL encrypted to the key (its PrivateKeyInfo, block by block) is
// unwrapped on the key.
TEST_F(Sm2MechanismStackTest, WrappingAndUnwrappingOnTheKey)
{
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    Pkey publicKey;
    const KeyPair pair = Sm2OnKey("sm2-wrapping", false, &session, &publicKey);
    ASSERT_NE(CK_INVALID_HANDLE, pair.privateKey);
    const Bytes value(20, 0x5c);
    Template t;
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).Bytes(CKA_VALUE, value)
        .Bool(CKA_EXTRACTABLE, true).Bool(CKA_SENSITIVE, false);
    CK_OBJECT_HANDLE secret = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(session, t.data(), t.size(), &secret));
    CK_MECHANISM m = {CKM_SM2_ENCRYPT, nullptr, 0};
    CK_ULONG len = 0;
    // Wrapping has no init call: the query and the wrapping are two independent calls with the
    // same mechanism.
    ASSERT_EQ(CKR_OK, p11()->C_WrapKey(session, &m, pair.publicKey, secret, nullptr, &len));
    EXPECT_EQ(value.size() + 96, len);
    Bytes wrapped = Guarded(len);
    ASSERT_EQ(CKR_OK, p11()->C_WrapKey(session, &m, pair.publicKey, secret, wrapped.data(), &len));
    ASSERT_EQ(value.size() + 96, len);
    EXPECT_TRUE(GuardIntact(wrapped, len));
    wrapped.resize(len);
    Bytes back;
    // The wrapped form is just the encrypted key value with no encoding around it, so an ordinary
    // decryption gives back the 20 bytes.
    ASSERT_EQ(CKR_OK, Crypt(session, false, CKM_SM2_ENCRYPT, pair.privateKey, wrapped, &back));
    EXPECT_EQ(value, back);

    Pkey rsa = MakeRsaKey(1024);
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(rsa.get());
    ASSERT_NE(nullptr, info);
    unsigned char* der = nullptr;
    // With a null der OpenSSL allocates the output itself, and the test has to free it; info is no
    // longer needed once the encoding exists.
    const int derLen = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    PKCS8_PRIV_KEY_INFO_free(info);
    ASSERT_GT(derLen, 159) << "more than one block";
    const Bytes pkcs8(der, der + derLen);
    // Wipes the buffer before releasing it, as it holds a private key. The copy for the test must
    // be taken before this.
    OPENSSL_clear_free(der, static_cast<size_t>(derLen));
    Bytes blocks;
    // Cuts the encoding into parts of 159 bytes, the last one as short as it comes, and encrypts
    // each as a block of its own. This is the layout the library splits at every 255 bytes when it
    // unwraps.
    for (size_t at = 0; at < pkcs8.size(); at += 159) {
        const Bytes part(pkcs8.begin() + static_cast<long>(at),
                         pkcs8.begin() + static_cast<long>(std::min(pkcs8.size(), at + 159)));
        blocks = Concat(blocks, EncryptSm2(publicKey.get(), part));
    }
    Template unwrapTemplate;
    // Class and type are all the template states; the key's numbers, such as the modulus compared
    // below, come from the decrypted PrivateKeyInfo.
    unwrapTemplate.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA);
    CK_OBJECT_HANDLE unwrapped = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_UnwrapKey(session, &m, pair.privateKey, blocks.data(), blocks.size(),
                                         unwrapTemplate.data(), unwrapTemplate.size(), &unwrapped));
    EXPECT_EQ(Hex(RsaValues(rsa.get())[0]), Hex(Attr(session, unwrapped, CKA_MODULUS)));
    // A ciphertext the key cannot decrypt unwraps nothing.
    blocks[70] ^= 1;
    unwrapped = 77;
    EXPECT_NE(CKR_OK, p11()->C_UnwrapKey(session, &m, pair.privateKey, blocks.data(), blocks.size(),
                                         unwrapTemplate.data(), unwrapTemplate.size(), &unwrapped));
}

TEST_F(Sm2MechanismStackTest, NoSignedEncryptedOrDecryptedDataInTheLogs)
{
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    Pkey publicKey;
    // An exchange pair, because the test decrypts; signing with it works as well, so one pair
    // covers all three operations.
    const KeyPair pair = Sm2OnKey("sm2-quiet", false, &session, &publicKey);
    ASSERT_NE(CK_INVALID_HANDLE, pair.privateKey);
    // A text that nothing else would log, so any hit in the log can only come from this test's
    // data.
    const Bytes marker = BytesOf("QXMARK-5e81c0d94a27b3f6");
    Bytes signature, cipher, plain;
    ASSERT_EQ(CKR_OK, Sign(session, CKM_SM3_SM2, pair.privateKey, marker, &signature));
    ASSERT_EQ(CKR_OK, Crypt(session, true, CKM_SM2_ENCRYPT, pair.publicKey, marker, &cipher));
    const Bytes taken = EncryptSm2(publicKey.get(), marker);
    ASSERT_EQ(CKR_OK, Crypt(session, false, CKM_SM2_ENCRYPT, pair.privateKey, taken, &plain));
    EXPECT_EQ(marker, plain);
    // Read after all operations, so that their lines are included.
    const std::string log = Env().NewLogText();
    std::string hex = Hex(marker), upper = hex;
    // The log could show bytes in either case of hex, so both are searched. The cast to unsigned
    // char is needed because toupper is undefined for negative values other than EOF.
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // The first 16 digits stand for 8 bytes of the marker, so a dump that is cut short after them
    // is still found.
    EXPECT_EQ(std::string::npos, log.find(hex.substr(0, 16)));
    EXPECT_EQ(std::string::npos, log.find(upper.substr(0, 16)));
    EXPECT_EQ(std::string::npos, log.find("QXMARK"));
    // Nor the ciphertext made or taken in the provider's lines (the token
    // manager logs what it sends to the key and gets back).
    const std::string provider = Env().ProviderLogText();
    for (const Bytes& bytes : {cipher, taken}) {
        // The first 16 bytes belong to C1, which differs from one encryption to the next, so both
        // ciphertexts are searched for separately.
        std::string hexBytes = Hex(Bytes(bytes.begin(), bytes.begin() + 16)), upperBytes = hexBytes;
        for (char& c : upperBytes) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(std::string::npos, provider.find(hexBytes)) << hexBytes;
        EXPECT_EQ(std::string::npos, provider.find(upperBytes)) << upperBytes;
    }
    // An empty log would pass every search above, so this shows that there was something to
    // search. The blank after C_Encrypt keeps C_EncryptInit from matching.
    EXPECT_NE(std::string::npos, provider.find("Exit  C_Encrypt ")) << "the provider's lines were picked";
    EXPECT_NE(std::string::npos, log.find("Enter C_Decrypt")) << "the provider's lines were written";
}

}  // namespace
}  // namespace p11_test
