// RsaMechanismStackTest.cpp - the RSA mechanisms on RSA-1024 and RSA-2048
// key pairs generated on the key, with OpenSSL as the other side: signatures
// OpenSSL verifies, ciphertexts OpenSSL made, single- and multi-part calls
// giving the same bytes, the length rules, raw CKM_RSA_X_509 decryption,
// PKCS#1 decryption failures answered alike, and no signed or decrypted data
// in the logs.
#include <algorithm>
#include <string>
#include <vector>

#include "KeyStackFixture.h"

namespace p11_test {
namespace {

// The DigestInfo prefixes of PKCS#1 v1.5 (RFC 8017, 9.2 note 1).
const Bytes kMd2Prefix = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                          0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
// MD2("abc"), RFC 1319.
const Bytes kMd2Abc = {0xda, 0x85, 0x3b, 0x0d, 0x3f, 0x88, 0xd9, 0x9b, 0x30, 0x28, 0x3a, 0x69, 0xe6, 0xde, 0xd6, 0xbb};

// A row of the table below. When digest is null the test can't hand the check to OpenSSL by name,
// so it builds the expected block itself.
struct HashMechanism {
    CK_MECHANISM_TYPE type;
    const char* digest;  // OpenSSL's name; null: MD2
};
// SignaturesOpenSslVerifies runs each row against both key sizes, so a mechanism added here is
// tested on both with no other change, as long as OpenSSL knows its digest name.
const HashMechanism kHashMechanisms[] = {{CKM_MD2_RSA_PKCS, nullptr},        {CKM_MD5_RSA_PKCS, "MD5"},
                                         {CKM_SHA1_RSA_PKCS, "SHA1"},       {CKM_SHA256_RSA_PKCS, "SHA256"},
                                         {CKM_SHA384_RSA_PKCS, "SHA384"},   {CKM_SHA512_RSA_PKCS, "SHA512"}};

// A PKCS#1 v1.5 block of k bytes: type 1 (FF padding) or type 2 (non-zero padding).
Bytes Block(CK_ULONG k, int type, const Bytes& data, size_t padding = 0)
{
    // The layout is 00, type, padding, 00, data. The leading 00 keeps the block's value below the
    // modulus, which the raw RSA operation needs.
    Bytes block = {0x00, static_cast<unsigned char>(type)};
    // The 3 counts the two leading bytes and the separator: with k = 128 and 34 bytes of data, 91
    // bytes of padding fill the block. A padding of 0 means "fill"; data must then be no longer
    // than k - 3, or the unsigned subtraction wraps.
    const size_t pad = padding ? padding : k - data.size() - 3;
    // 0x5B is just a non-zero filler: in a type 2 block the first zero byte after the type ends
    // the padding.
    block.insert(block.end(), pad, type == 1 ? 0xFF : 0x5B);
    block.push_back(0x00);
    block.insert(block.end(), data.begin(), data.end());
    // This changes the length only when the caller chose the padding. A short padding leaves zeros
    // after the data; k - 2 bytes of padding with no data make k + 1 bytes, and the cut removes
    // the separator.
    block.resize(k, 0x00);
    return block;
}

// The tests drive PKCS#11 calls through the helpers, which return the first failing code unchanged
// so that a test can expect an error as easily as success. Pairs and OpenSSL keys are stored at
// the same index: 0 is the 1024-bit pair, 1 the 2048-bit pair.
class RsaMechanismStackTest : public KeyStackTest {
protected:
    // An exchange pair (signs and decrypts) of each size; the first gets a
    // certificate so that the second generation keeps it.
    void SetUp() override
    {
        KeyStackTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so this one has to
        // check before it uses the session.
        if (HasFatalFailure() || IsSkipped()) return;
        m_session = UserSession();
        // The order fixes the indices: the tests take entry 0 as k = 128 bytes and entry 1 as k =
        // 256.
        for (CK_ULONG bits : {1024UL, 2048UL}) {
            KeyPair pair = GenerateOrFail(m_session, bits, "rsa" + std::to_string(bits), std::to_string(bits));
            // A fatal failure here ends SetUp, and googletest then doesn't run the test body, so
            // the tests index both vectors without checking their size.
            ASSERT_NE(CK_INVALID_HANDLE, pair.privateKey);
            Template cert;
            const Bytes der = CertificateOf(m_session, pair, "holder");
            // CKA_ID gets the same string that was passed to the key generation, and the subject
            // is taken from the certificate's own DER so that the two agree.
            cert.Ulong(CKA_CLASS, CKO_CERTIFICATE).Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509).Bool(CKA_TOKEN, true)
                .Bytes(CKA_ID, std::to_string(bits)).Bytes(CKA_SUBJECT, SubjectOf(der)).Bytes(CKA_VALUE, der);
            CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
            ASSERT_EQ(CKR_OK, p11()->C_CreateObject(m_session, cert.data(), cert.size(), &handle));
            m_pairs.push_back(pair);
            m_keys.push_back(PublicKeyOf(m_session, pair.publicKey));
        }
    }

    // The data is taken by value because the PKCS#11 functions want non-const pointers. If
    // C_SignInit fails, the caller's signature is left as it was; if C_Sign fails, it is emptied.
    CK_RV Sign(CK_MECHANISM_TYPE type, const KeyPair& pair, Bytes data, Bytes* signature)
    {
        CK_MECHANISM m = {type, nullptr, 0};
        if (CK_RV rv = p11()->C_SignInit(m_session, &m, pair.privateKey)) return rv;
        // 512 bytes is twice the longest signature here, so a failure seen through this helper is
        // never caused by a short buffer. The result is cut to the returned length afterwards.
        signature->assign(512, 0);
        CK_ULONG len = signature->size();
        const CK_RV rv = p11()->C_Sign(m_session, Data(data), data.size(), signature->data(), &len);
        signature->resize(rv == CKR_OK ? len : 0);
        return rv;
    }
    // Feeds the data in pieces of 7 bytes, a size that doesn't line up with any hash block. A
    // 3-byte message goes in as one update of 3; 300 bytes would take 42 updates of 7 and one of
    // 6. Empty data makes no update call at all.
    CK_RV SignInParts(CK_MECHANISM_TYPE type, const KeyPair& pair, const Bytes& data, Bytes* signature)
    {
        CK_MECHANISM m = {type, nullptr, 0};
        if (CK_RV rv = p11()->C_SignInit(m_session, &m, pair.privateKey)) return rv;
        Bytes copy = data;
        for (size_t at = 0; at < copy.size(); at += 7)
            if (CK_RV rv = p11()->C_SignUpdate(m_session, copy.data() + at, std::min<size_t>(7, copy.size() - at)))
                return rv;
        signature->assign(512, 0);
        CK_ULONG len = signature->size();
        const CK_RV rv = p11()->C_SignFinal(m_session, signature->data(), &len);
        signature->resize(rv == CKR_OK ? len : 0);
        return rv;
    }
    CK_RV Verify(CK_MECHANISM_TYPE type, const KeyPair& pair, Bytes data, Bytes signature)
    {
        CK_MECHANISM m = {type, nullptr, 0};
        if (CK_RV rv = p11()->C_VerifyInit(m_session, &m, pair.publicKey)) return rv;
        return p11()->C_Verify(m_session, Data(data), data.size(), Data(signature), signature.size());
    }
    // Works like Sign: a failed C_DecryptInit leaves plain untouched, a failed C_Decrypt empties
    // it, and success cuts it to the message length.
    CK_RV Decrypt(CK_MECHANISM_TYPE type, const KeyPair& pair, Bytes ciphertext, Bytes* plain)
    {
        CK_MECHANISM m = {type, nullptr, 0};
        if (CK_RV rv = p11()->C_DecryptInit(m_session, &m, pair.privateKey)) return rv;
        plain->assign(512, 0);
        CK_ULONG len = plain->size();
        const CK_RV rv = p11()->C_Decrypt(m_session, Data(ciphertext), ciphertext.size(), plain->data(), &len);
        plain->resize(rv == CKR_OK ? len : 0);
        return rv;
    }

    CK_SESSION_HANDLE m_session = CK_INVALID_HANDLE;
    // Parallel to m_keys; SetUp appends to both together, after the certificate has been created.
    std::vector<KeyPair> m_pairs;
    // The public halves as OpenSSL keys, used to verify, to encrypt and to run the raw public
    // operation independently of the provider.
    std::vector<Pkey> m_keys;
};

// For each key size the hash mechanisms come first, then CKM_RSA_PKCS, then CKM_RSA_X_509. Each
// signature is checked by OpenSSL's side as well as by the provider's own verify, so an error
// shared by the provider's signing and verifying would still show.
TEST_F(RsaMechanismStackTest, SignaturesOpenSslVerifies)
{
    const Bytes message = BytesOf("abc");
    for (size_t i = 0; i < m_pairs.size(); ++i) {
        const KeyPair& pair = m_pairs[i];
        EVP_PKEY* key = m_keys[i].get();
        // The modulus length in bytes, 1024 / 8 or 2048 / 8; signatures and raw blocks have
        // exactly this length.
        const CK_ULONG k = i == 0 ? 128 : 256;
        for (const HashMechanism& h : kHashMechanisms) {
            Bytes signature, parts;
            ASSERT_EQ(CKR_OK, Sign(h.type, pair, message, &signature)) << std::hex << h.type;
            ASSERT_EQ(k, signature.size());
            if (h.digest) {
                EXPECT_TRUE(VerifyPkcs1(key, h.digest, message, signature)) << h.digest << " " << k;
            } else {
                // The 18-byte prefix and the 16-byte digest make 34 bytes. The raw public
                // operation turns the signature back into its padded block, which must match byte
                // for byte.
                Bytes info = kMd2Prefix;
                info.insert(info.end(), kMd2Abc.begin(), kMd2Abc.end());
                EXPECT_EQ(Block(k, 1, info), RawPublic(key, signature)) << "MD2 " << k;
            }
            // PKCS#1 v1.5 signatures have no random part, so the two ways of signing can be
            // compared directly.
            ASSERT_EQ(CKR_OK, SignInParts(h.type, pair, message, &parts));
            EXPECT_EQ(signature, parts) << "single- and multi-part give the same bytes, " << std::hex << h.type;
            EXPECT_EQ(CKR_OK, Verify(h.type, pair, message, signature));
            Bytes wrong = signature;
            // One flipped bit keeps the length at k, so the answer must come from the signature's
            // value; the next check drops a byte to reach the length error instead.
            wrong[k / 2] ^= 1;
            EXPECT_EQ(CKR_SIGNATURE_INVALID, Verify(h.type, pair, message, wrong));
            EXPECT_EQ(CKR_SIGNATURE_LEN_RANGE, Verify(h.type, pair, message, Bytes(signature.begin() + 1, signature.end())));
        }

        // CKM_RSA_PKCS signs the data as it is given (no DigestInfo).
        const Bytes data(35, 0x42);
        // recovered holds k bytes, enough for both recoveries below: the PKCS#1 one returns the 35
        // data bytes, the raw one the whole block.
        Bytes signature, recovered(k);
        ASSERT_EQ(CKR_OK, Sign(CKM_RSA_PKCS, pair, data, &signature));
        EXPECT_TRUE(VerifyPkcs1Raw(key, data, signature));
        EXPECT_EQ(CKR_OK, Verify(CKM_RSA_PKCS, pair, data, signature));
        // The same byte value but one byte shorter, so the comparison has to take the length into
        // account.
        EXPECT_EQ(CKR_SIGNATURE_INVALID, Verify(CKM_RSA_PKCS, pair, Bytes(34, 0x42), signature));
        CK_MECHANISM pkcs = {CKM_RSA_PKCS, nullptr, 0};
        CK_ULONG len = recovered.size();
        ASSERT_EQ(CKR_OK, p11()->C_VerifyRecoverInit(m_session, &pkcs, pair.publicKey));
        ASSERT_EQ(CKR_OK, p11()->C_VerifyRecover(m_session, signature.data(), signature.size(), recovered.data(), &len));
        EXPECT_EQ(data, Bytes(recovered.begin(), recovered.begin() + static_cast<long>(len)));
        Bytes limit;
        // Three fixed bytes and at least 8 of padding take 11, so the limit is 117 bytes for k =
        // 128 and 245 for k = 256. One byte more would leave only 7 for padding.
        EXPECT_EQ(CKR_OK, Sign(CKM_RSA_PKCS, pair, Bytes(k - 11, 0x42), &limit)) << k - 11 << " bytes fit";
        EXPECT_EQ(CKR_DATA_LEN_RANGE, Sign(CKM_RSA_PKCS, pair, Bytes(k - 10, 0x42), &limit)) << k - 10 << " do not";

        // CKM_RSA_X_509 signs the block as it is; leading zeros do not count when verifying.
        Bytes block(k, 0x00);
        // The single byte 0x41 left-padded with zeros to k bytes, which is the number the key
        // really signs.
        block[k - 1] = 0x41;
        ASSERT_EQ(CKR_OK, Sign(CKM_RSA_X_509, pair, Bytes{0x41}, &signature));
        EXPECT_EQ(block, RawPublic(key, signature));
        EXPECT_EQ(CKR_OK, Verify(CKM_RSA_X_509, pair, Bytes{0x00, 0x00, 0x41}, signature));
        CK_MECHANISM raw = {CKM_RSA_X_509, nullptr, 0};
        // The earlier recovery wrote 35 into len; without this reset the provider would be told
        // that the buffer is too short for k bytes.
        len = recovered.size();
        ASSERT_EQ(CKR_OK, p11()->C_VerifyRecoverInit(m_session, &raw, pair.publicKey));
        ASSERT_EQ(CKR_OK, p11()->C_VerifyRecover(m_session, signature.data(), signature.size(), recovered.data(), &len));
        EXPECT_EQ(block, Bytes(recovered.begin(), recovered.begin() + static_cast<long>(len))) << "all k bytes";
    }
}

// PKCS#1 encryption pads with random bytes, so its ciphertexts are checked by decrypting them. The
// raw operation is deterministic, so its ciphertext is compared with OpenSSL's directly.
TEST_F(RsaMechanismStackTest, CiphertextsBothWays)
{
    for (size_t i = 0; i < m_pairs.size(); ++i) {
        const KeyPair& pair = m_pairs[i];
        EVP_PKEY* key = m_keys[i].get();
        const CK_ULONG k = i == 0 ? 128 : 256;
        const Bytes message = BytesOf("a session key of the bank's client");
        Bytes plain;
        ASSERT_EQ(CKR_OK, Decrypt(CKM_RSA_PKCS, pair, EncryptPkcs1(key, message), &plain)) << k;
        EXPECT_EQ(message, plain);

        CK_MECHANISM pkcs = {CKM_RSA_PKCS, nullptr, 0};
        Bytes ciphertext(k), input = message;
        CK_ULONG len = 0;
        ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &pkcs, pair.publicKey));
        // A null output asks only for the length and leaves the operation active, so the real call
        // follows without a second C_EncryptInit, and len already holds the buffer's size.
        ASSERT_EQ(CKR_OK, p11()->C_Encrypt(m_session, input.data(), input.size(), nullptr, &len));
        EXPECT_EQ(k, len) << "a length query";
        ASSERT_EQ(CKR_OK, p11()->C_Encrypt(m_session, input.data(), input.size(), ciphertext.data(), &len));
        ASSERT_EQ(CKR_OK, Decrypt(CKM_RSA_PKCS, pair, ciphertext, &plain));
        EXPECT_EQ(message, plain) << "encrypted in software, decrypted on the key";
        Bytes tooLong(k - 10, 0x11);
        // The successful C_Encrypt ended the operation, so the length check needs a new one.
        ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &pkcs, pair.publicKey));
        len = ciphertext.size();
        EXPECT_EQ(CKR_DATA_LEN_RANGE, p11()->C_Encrypt(m_session, tooLong.data(), tooLong.size(), ciphertext.data(), &len));

        // CKM_RSA_X_509: the raw block both ways, padding or not.
        const Bytes raw = Block(k, 2, message);
        // RawPublic makes a ciphertext whose private-key operation yields exactly this block, so
        // the test knows every byte that should come back.
        ASSERT_EQ(CKR_OK, Decrypt(CKM_RSA_X_509, pair, RawPublic(key, raw), &plain));
        EXPECT_EQ(raw, plain) << "a block of PKCS#1 form comes back whole";
        Bytes odd(k, 0x00);
        // odd[0] stays zero to keep the number below the modulus. The product wraps at 256, so j =
        // 37 gives 259, stored as 3; odd[1] is 7, which is neither PKCS#1 block type.
        for (CK_ULONG j = 1; j < k; ++j) odd[j] = static_cast<unsigned char>(j * 7);
        ASSERT_EQ(CKR_OK, Decrypt(CKM_RSA_X_509, pair, RawPublic(key, odd), &plain));
        EXPECT_EQ(odd, plain) << "any block comes back as it is";
        CK_MECHANISM x509 = {CKM_RSA_X_509, nullptr, 0};
        ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &x509, pair.publicKey));
        len = ciphertext.size();
        // The leading zero is left out, so the provider gets k - 1 bytes and has to pad on the
        // left to arrive at the same number as odd.
        ASSERT_EQ(CKR_OK, p11()->C_Encrypt(m_session, odd.data() + 1, k - 1, ciphertext.data(), &len));
        EXPECT_EQ(RawPublic(key, odd), ciphertext) << "the raw operation on the input left-padded to k bytes";
    }
}

// Every malformed PKCS#1 block gets one answer, the one PKCS#11 gives a
// ciphertext that is not one, and the key keeps working.
TEST_F(RsaMechanismStackTest, DecryptionFailuresAnswerAlike)
{
    const KeyPair& pair = m_pairs[1];
    EVP_PKEY* key = m_keys[1].get();
    const CK_ULONG k = 256;
    const Bytes message = BytesOf("secret");
    // 2 + 254 + 1 bytes are one more than k, so Block cuts off the separator and the padding runs
    // to the end of the block.
    Bytes noSeparator = Block(k, 2, {}, k - 2);
    noSeparator.back() = 0x5B;
    // In order: type 1 where 2 is required, 7 padding bytes where PKCS#1 asks for at least 8, no
    // zero separator, and a first byte that isn't zero. The last is still a valid RSA input, as a
    // 2048-bit modulus starts with a byte of at least 0x80.
    const Bytes bad[] = {Block(k, 1, message), Block(k, 2, message, 7), noSeparator,
                         [&] { Bytes b = Block(k, 2, message); b[0] = 0x01; return b; }()};
    std::vector<CK_RV> answers;
    for (const Bytes& block : bad) {
        Bytes plain;
        answers.push_back(Decrypt(CKM_RSA_PKCS, pair, RawPublic(key, block), &plain));
        EXPECT_TRUE(plain.empty());
    }
    for (CK_RV rv : answers) EXPECT_EQ(CKR_ENCRYPTED_DATA_INVALID, rv);
    Bytes plain;
    // A well-formed ciphertext after the four bad ones shows that the failures left no operation
    // or key state behind.
    EXPECT_EQ(CKR_OK, Decrypt(CKM_RSA_PKCS, pair, EncryptPkcs1(key, message), &plain));
    EXPECT_EQ(message, plain);
    // A ciphertext of 255 bytes is wrong by length alone, which is visible without decrypting, so
    // it has its own error code.
    EXPECT_EQ(CKR_ENCRYPTED_DATA_LEN_RANGE, Decrypt(CKM_RSA_PKCS, pair, Bytes(k - 1, 1), &plain));
}

// Under PKCS#11 a length query or CKR_BUFFER_TOO_SMALL must not end an operation. Each is followed
// by the real call without a new init, and the result is compared with a signature made in one go.
TEST_F(RsaMechanismStackTest, LengthQueriesLeaveTheOperationRunning)
{
    const Bytes message(300, 0x2E);
    for (CK_MECHANISM_TYPE type : {CKM_SHA1_RSA_PKCS, CKM_SHA256_RSA_PKCS}) {  // hashed here / on the key
        const KeyPair& pair = m_pairs[1];
        Bytes single;
        // The reference for both halves of the loop; it can be compared byte for byte because the
        // padding is fixed.
        ASSERT_EQ(CKR_OK, Sign(type, pair, message, &single));

        CK_MECHANISM m = {type, nullptr, 0};
        Bytes copy = message, signature(256);
        CK_ULONG len = 0;
        ASSERT_EQ(CKR_OK, p11()->C_SignInit(m_session, &m, pair.privateKey));
        ASSERT_EQ(CKR_OK, p11()->C_Sign(m_session, copy.data(), copy.size(), nullptr, &len));
        EXPECT_EQ(256u, len);
        // One byte short of the signature. The failing call must write the needed 256 back to len,
        // and the next call relies on that value as its buffer size.
        len = 255;
        EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11()->C_Sign(m_session, copy.data(), copy.size(), signature.data(), &len));
        EXPECT_EQ(256u, len);
        ASSERT_EQ(CKR_OK, p11()->C_Sign(m_session, copy.data(), copy.size(), signature.data(), &len));
        EXPECT_EQ(single, signature);

        // The final: a query and a short buffer leave the digest running, so
        // the signature that follows is the same.
        ASSERT_EQ(CKR_OK, p11()->C_SignInit(m_session, &m, pair.privateKey));
        // Splitting at 100 leaves 36 bytes pending after the first 64-byte hash block, so the
        // query and the short buffer below meet a digest with buffered input.
        ASSERT_EQ(CKR_OK, p11()->C_SignUpdate(m_session, copy.data(), 100));
        ASSERT_EQ(CKR_OK, p11()->C_SignUpdate(m_session, copy.data() + 100, 200));
        len = 0;
        ASSERT_EQ(CKR_OK, p11()->C_SignFinal(m_session, nullptr, &len));
        EXPECT_EQ(256u, len);
        len = 100;
        EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11()->C_SignFinal(m_session, signature.data(), &len));
        EXPECT_EQ(256u, len);
        // The buffer still holds the correct signature from C_Sign; without clearing it, the
        // comparison below would pass even if C_SignFinal wrote nothing.
        std::fill(signature.begin(), signature.end(), 0);
        ASSERT_EQ(CKR_OK, p11()->C_SignFinal(m_session, signature.data(), &len)) << std::hex << type;
        EXPECT_EQ(single, signature) << std::hex << type;
        EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11()->C_SignFinal(m_session, signature.data(), &len)) << "it ended";
    }
    // Decryption's length query answers k - 11 before the key is asked.
    CK_MECHANISM pkcs = {CKM_RSA_PKCS, nullptr, 0};
    Bytes ciphertext = EncryptPkcs1(m_keys[0].get(), BytesOf("short")), plain(117);
    CK_ULONG len = 0;
    ASSERT_EQ(CKR_OK, p11()->C_DecryptInit(m_session, &pkcs, m_pairs[0].privateKey));
    ASSERT_EQ(CKR_OK, p11()->C_Decrypt(m_session, ciphertext.data(), ciphertext.size(), nullptr, &len));
    EXPECT_EQ(117u, len);
    // The query gave the upper bound, 128 - 11 = 117, since the real length is known only after
    // decryption. A buffer of 5 must still do, because the message is 5 bytes long.
    len = 5;
    ASSERT_EQ(CKR_OK, p11()->C_Decrypt(m_session, ciphertext.data(), ciphertext.size(), plain.data(), &len));
    EXPECT_EQ(BytesOf("short"), Bytes(plain.begin(), plain.begin() + 5));
    // A single-part mechanism has no multi-part calls, and the operation ends.
    ASSERT_EQ(CKR_OK, p11()->C_SignInit(m_session, &pkcs, m_pairs[0].privateKey));
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, p11()->C_SignUpdate(m_session, plain.data(), 5));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11()->C_Sign(m_session, plain.data(), 5, plain.data(), &len));
}

// Neither the data signed or digested nor a decrypted message reaches a log
// (the output of a raw private-key operation over a ciphertext included),
// nor any ciphertext (made or taken), a wrapped key or the digest of a
// secret key: bulk output is logged as its length.
TEST_F(RsaMechanismStackTest, NoSignedEncryptedOrDecryptedDataInTheLogs)
{
    // 23 bytes, distinctive enough not to turn up in a log by chance; the hexadecimal searches
    // below use the first 16.
    const Bytes marker = BytesOf("QXMARK-7d3a9f1e2b4c6a80");
    Bytes signature, plain;
    ASSERT_EQ(CKR_OK, Sign(CKM_SHA1_RSA_PKCS, m_pairs[0], marker, &signature));
    ASSERT_EQ(CKR_OK, Sign(CKM_RSA_PKCS, m_pairs[0], marker, &signature));
    // Kept because the raw operations further down take the same ciphertext again.
    const Bytes rsaTaken = EncryptPkcs1(m_keys[0].get(), marker);
    ASSERT_EQ(CKR_OK, Decrypt(CKM_RSA_PKCS, m_pairs[0], rsaTaken, &plain));
    CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
    Bytes copy = marker, digest(32);
    CK_ULONG len = digest.size();
    ASSERT_EQ(CKR_OK, p11()->C_DigestInit(m_session, &sha));
    ASSERT_EQ(CKR_OK, p11()->C_Digest(m_session, copy.data(), copy.size(), digest.data(), &len));

    // The marker encrypted: RSA, and AES-128-CBC over 1 KiB in one call and in parts.
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
    Bytes rsaMade(128);
    len = rsaMade.size();
    ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &rsa, m_pairs[0].publicKey));
    ASSERT_EQ(CKR_OK, p11()->C_Encrypt(m_session, copy.data(), copy.size(), rsaMade.data(), &len));
    // MD5 gives 16 bytes, the size of an AES-128 key. As the test knows the value, it can search
    // the logs for it and compute the expected key digest.
    const Bytes aesValue = Digest("MD5", BytesOf("the AES key of the log test"));
    Template t;
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_AES).Bytes(CKA_VALUE, aesValue);
    CK_OBJECT_HANDLE aes = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(m_session, t.data(), t.size(), &aes));
    // The bulk data is 64 copies of the marker's first 16 bytes, 1024 in all: a multiple of the
    // AES block, which CKM_AES_CBC without padding requires.
    Bytes iv(16, 0x42), bulk;
    while (bulk.size() < 1024) bulk.insert(bulk.end(), marker.begin(), marker.begin() + 16);
    CK_MECHANISM cbc = {CKM_AES_CBC, iv.data(), iv.size()};
    // The padded mechanism adds a whole block when the input is already a multiple of 16, so parts
    // needs 1040 bytes.
    Bytes whole(bulk.size()), parts(bulk.size() + 16);
    len = whole.size();
    ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &cbc, aes));
    ASSERT_EQ(CKR_OK, p11()->C_Encrypt(m_session, bulk.data(), bulk.size(), whole.data(), &len));
    CK_MECHANISM cbcPad = {CKM_AES_CBC_PAD, iv.data(), iv.size()};
    ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(m_session, &cbcPad, aes));
    size_t made = 0;
    for (size_t at = 0; at < bulk.size(); at += 512) {
        // partLen carries the free space in and the bytes written out. The offset advances by what
        // was written, not by 512, because an update with padding may hold back a block until the
        // final.
        CK_ULONG partLen = parts.size() - made;
        ASSERT_EQ(CKR_OK, p11()->C_EncryptUpdate(m_session, bulk.data() + at, 512, parts.data() + made, &partLen));
        made += partLen;
    }
    CK_ULONG finalLen = parts.size() - made;
    ASSERT_EQ(CKR_OK, p11()->C_EncryptFinal(m_session, parts.data() + made, &finalLen));
    // Proves that parts is filled to its end, so the ranges searched for below hold real
    // ciphertext and not leftover zeros.
    ASSERT_EQ(parts.size(), made + finalLen);
    // The AES key wrapped with the RSA public key; the AES key digested.
    Bytes wrapped(128);
    len = wrapped.size();
    ASSERT_EQ(CKR_OK, p11()->C_WrapKey(m_session, &rsa, m_pairs[0].publicKey, aes, wrapped.data(), &len));
    ASSERT_EQ(128u, len);
    Bytes keyDigest(32);
    len = keyDigest.size();
    ASSERT_EQ(CKR_OK, p11()->C_DigestInit(m_session, &sha));
    ASSERT_EQ(CKR_OK, p11()->C_DigestKey(m_session, aes));
    ASSERT_EQ(CKR_OK, p11()->C_DigestFinal(m_session, keyDigest.data(), &len));
    EXPECT_EQ(Digest("SHA256", aesValue), keyDigest);

    // Read before the raw operations, so their output isn't part of this text; providerLines is
    // read after them and is the one searched for it.
    const std::string log = Env().NewLogText();
    // The raw private-key operation over a ciphertext, whose output holds the
    // plaintext: the provider's lines write its length only. (The token
    // manager's own lines are looked at in its tests.)
    Bytes rawSigned, rawPlain;
    ASSERT_EQ(CKR_OK, Sign(CKM_RSA_X_509, m_pairs[0], rsaTaken, &rawSigned));
    ASSERT_EQ(CKR_OK, Decrypt(CKM_RSA_X_509, m_pairs[0], rsaTaken, &rawPlain));
    // Raw signing and raw decryption are the same private-key operation, so both calls return the
    // padded block, which ends with the marker.
    ASSERT_EQ(rawPlain, rawSigned);
    ASSERT_EQ(marker, Bytes(rawPlain.end() - static_cast<long>(marker.size()), rawPlain.end()));
    // The token manager logs what it sends to the key and gets back: the
    // ciphertext that the key decrypts is looked for in the provider's lines.
    const std::string providerLines = Env().ProviderLogText();
    // The first 16 bytes in hexadecimal, as the log writes them (upper case) and in lower case.
    const auto hexOf = [](const Bytes& bytes, bool upper) {
        std::string hex = Hex(Bytes(bytes.begin(), bytes.begin() + 16));
        // The cast to unsigned char is needed because toupper is undefined for negative values of
        // a plain char.
        if (upper)
            for (char& c : hex) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return hex;
    };
    // Searches for 32 hexadecimal digits, which also finds the start of a longer dump. The bytes
    // must number at least 16, or hexOf would read past their end.
    const auto absent = [&](const Bytes& bytes, const char* what, const std::string& text) {
        EXPECT_EQ(std::string::npos, text.find(hexOf(bytes, false))) << what;
        EXPECT_EQ(std::string::npos, text.find(hexOf(bytes, true))) << what;
    };
    absent(marker, "plaintext", log);
    absent(marker, "plaintext of a raw private-key operation", providerLines);
    // An empty text would pass each absence check, so lines known to be written are looked for
    // too; the same goes for the C_Decrypt and C_Encrypt checks below.
    EXPECT_NE(std::string::npos, providerLines.find("Exit  C_Sign ")) << "the raw signature's line was picked";
    // The marker could also be written as plain characters, which the hexadecimal searches would
    // miss.
    EXPECT_EQ(std::string::npos, log.find("QXMARK"));
    absent(rsaMade, "RSA ciphertext made", log);
    absent(rsaTaken, "RSA ciphertext decrypted", providerLines);
    absent(whole, "AES-CBC ciphertext", log);
    absent(Bytes(parts.begin() + 512, parts.end()), "AES-CBC-PAD ciphertext of the second update", log);
    absent(Bytes(parts.end() - 16, parts.end()), "AES-CBC-PAD ciphertext of the final", log);
    absent(wrapped, "wrapped key", log);
    absent(keyDigest, "digest of a secret key", log);
    absent(aesValue, "secret key", log);
    EXPECT_NE(std::string::npos, providerLines.find("Exit  C_Decrypt ")) << "the provider's lines were picked";
    EXPECT_NE(std::string::npos, log.find("Exit  C_Encrypt ")) << "the provider's lines were written";
    // Also shows that hexOf produces the form in which the log writes bytes; if it didn't, the
    // absence checks above would prove nothing.
    EXPECT_NE(std::string::npos, log.find(hexOf(digest, true))) << "a digest of data is a short value and written";
}

}  // namespace
}  // namespace p11_test
