// OutputLengthStackTest.cpp - the rule for output of variable length, as an
// outside application meets it, for every family of mechanisms that gives
// output: block ciphers (single-part, updates and finals, padded or not),
// RSA (signing, hash-then-sign on both paths, encryption, decryption,
// verification with recovery), SM2 (signing, encryption, decryption), HMAC,
// the SSL 3.0 MAC and digests. Each call is made three times on one
// operation: without a buffer (the length, the operation runs on), with a
// buffer one byte short (CKR_BUFFER_TOO_SMALL, the length, nothing written,
// the operation runs on) and with exactly the room the output needs (the
// output, checked by OpenSSL or the key, and nothing past the room).
#include <functional>
#include <string>
#include <utility>

#include "KeyStackFixture.h"
#include "Sm2KeyMaker.h"
#include "SymmetricPeer.h"

namespace p11_test {
namespace {

constexpr size_t kGuard = 32;
constexpr unsigned char kGuardByte = 0xA5;

bool GuardIntact(const Bytes& buffer, size_t from)
{
    for (size_t i = from; i < buffer.size(); ++i)
        if (buffer[i] != kGuardByte) return false;
    return true;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t n)
{
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + n));
}

Bytes Pattern(size_t n, unsigned char seed)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(seed + 13 * i);
    return out;
}

// One call of an operation that gives output.
struct OutputCall {
    std::string family;
    std::function<CK_RV()> start;                    // the start and the parts before the call
    std::function<CK_RV(CK_BYTE*, CK_ULONG*)> call;  // the call, with a buffer or without one
    CK_ULONG queried;                                // what a length query answers
    CK_ULONG length;                                 // the length of the output
    std::function<bool(const Bytes&)> right;         // the output as the other side sees it
    std::function<CK_RV()> end;                      // ends an operation the call leaves running (null: it ends)
};

std::function<bool(const Bytes&)> Is(const Bytes& expected)
{
    return [expected](const Bytes& out) { return out == expected; };
}

class OutputLengthStackTest : public KeyStackTest {
protected:
    void SetUp() override
    {
        KeyStackTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        m_sm2 = Sm2OnKey("room-sm2", false, &m_session, &m_sm2Public);
        ASSERT_NE(CK_INVALID_HANDLE, m_sm2.privateKey);
        m_rsa = GenerateOrFail(m_session, 1024, "room-rsa", "R1");
        ASSERT_NE(CK_INVALID_HANDLE, m_rsa.privateKey);
        m_rsaPublic = PublicKeyOf(m_session, m_rsa.publicKey);
    }

    CK_OBJECT_HANDLE SecretKey(CK_KEY_TYPE type, const Bytes& value)
    {
        Template t;
        t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, type).Bytes(CKA_VALUE, value);
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        EXPECT_EQ(CKR_OK, p11()->C_CreateObject(m_session, t.data(), t.size(), &key));
        return key;
    }

    // Starts of each kind, with the mechanism's parameter kept alive by the start.
    std::function<CK_RV()> EncryptStart(CK_MECHANISM_TYPE type, Bytes parameter, CK_OBJECT_HANDLE key)
    {
        return [this, type, parameter, key]() mutable {
            CK_MECHANISM m = {type, Data(parameter), parameter.size()};
            return p11()->C_EncryptInit(m_session, &m, key);
        };
    }
    std::function<CK_RV()> DecryptStart(CK_MECHANISM_TYPE type, Bytes parameter, CK_OBJECT_HANDLE key)
    {
        return [this, type, parameter, key]() mutable {
            CK_MECHANISM m = {type, Data(parameter), parameter.size()};
            return p11()->C_DecryptInit(m_session, &m, key);
        };
    }
    std::function<CK_RV()> SignStart(CK_MECHANISM_TYPE type, Bytes parameter, CK_OBJECT_HANDLE key)
    {
        return [this, type, parameter, key]() mutable {
            CK_MECHANISM m = {type, Data(parameter), parameter.size()};
            return p11()->C_SignInit(m_session, &m, key);
        };
    }

    // The calls that give output, each over its own copy of the input: a
    // one-part call of the function list (C_Encrypt, C_Decrypt, C_Sign and
    // the cipher updates share one type).
    using Call = std::function<CK_RV(CK_BYTE*, CK_ULONG*)>;
    using OnePart = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR);
    Call Over(OnePart function, Bytes in)
    {
        return [this, function, in](CK_BYTE* out, CK_ULONG* len) mutable {
            return function(m_session, in.data(), in.size(), out, len);
        };
    }
    Call Encrypt(Bytes in) { return Over(p11()->C_Encrypt, std::move(in)); }
    Call Decrypt(Bytes in) { return Over(p11()->C_Decrypt, std::move(in)); }
    Call EncryptUpdate(Bytes in) { return Over(p11()->C_EncryptUpdate, std::move(in)); }
    Call DecryptUpdate(Bytes in) { return Over(p11()->C_DecryptUpdate, std::move(in)); }
    Call Sign(Bytes in) { return Over(p11()->C_Sign, std::move(in)); }

    // Parts fed before the call: the output of cipher updates is not looked at.
    CK_RV CipherUpdate(bool encrypt, Bytes in)
    {
        Bytes out(in.size() + 64);
        CK_ULONG len = out.size();
        return encrypt ? p11()->C_EncryptUpdate(m_session, in.data(), in.size(), out.data(), &len)
                       : p11()->C_DecryptUpdate(m_session, in.data(), in.size(), out.data(), &len);
    }
    // A signature of the key (CKM_RSA_PKCS) over data.
    Bytes RsaSignature(Bytes data)
    {
        CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
        Bytes signature(128);
        CK_ULONG len = signature.size();
        EXPECT_EQ(CKR_OK, p11()->C_SignInit(m_session, &m, m_rsa.privateKey));
        EXPECT_EQ(CKR_OK, p11()->C_Sign(m_session, data.data(), data.size(), signature.data(), &len));
        return signature;
    }
    // What the key decrypts (CKM_RSA_PKCS) from a ciphertext; empty on failure.
    Bytes RsaDecryptedOnKey(Bytes cipher)
    {
        CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
        Bytes plain(128);
        CK_ULONG len = plain.size();
        if (p11()->C_DecryptInit(m_session, &m, m_rsa.privateKey) != CKR_OK ||
            p11()->C_Decrypt(m_session, cipher.data(), cipher.size(), plain.data(), &len) != CKR_OK)
            return {};
        plain.resize(len);
        return plain;
    }

    CK_SESSION_HANDLE m_session = CK_INVALID_HANDLE;
    KeyPair m_sm2, m_rsa;
    Pkey m_sm2Public, m_rsaPublic;
};

TEST_F(OutputLengthStackTest, QueryShortAndExactRoomInEveryFamily)
{
    const Bytes iv16 = Pattern(16, 0x10), iv8 = Pattern(8, 0x20);
    const Bytes aesKey = Pattern(16, 0x2b), sm4Key = Pattern(16, 0x01), desKey = FromHex("133457799bbcdff1");
    const Bytes des3Key = FromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
    const CK_OBJECT_HANDLE aes = SecretKey(CKK_AES, aesKey), sm4 = SecretKey(CKK_SMS4, sm4Key);
    const CK_OBJECT_HANDLE des = SecretKey(CKK_DES, desKey), des3 = SecretKey(CKK_DES3, des3Key);
    const Bytes macKey = Pattern(20, 0x0b);
    const CK_OBJECT_HANDLE generic = SecretKey(CKK_GENERIC_SECRET, macKey);
    const Bytes plain20 = Pattern(20, 0x41), plain24 = Pattern(24, 0x42), plain32 = Pattern(32, 0x43);
    const Bytes plain40 = Pattern(40, 0x44), message = BytesOf("an amount of 100.00 to account 6222 0000 1111 2222");

    // Block ciphers.
    const Bytes aesCbc32 = CipherWith("AES-128-CBC", aesKey, iv16, plain32, true, false);
    const Bytes aesPad20 = CipherWith("AES-128-CBC", aesKey, iv16, plain20, true, true);
    const Bytes aesPad40 = CipherWith("AES-128-CBC", aesKey, iv16, plain40, true, true);
    const Bytes des3Cbc24 = CipherWith("DES-EDE3-CBC", des3Key, iv8, plain24, true, false);
    const Bytes sm4Ecb32 = CipherWith("SM4-ECB", sm4Key, {}, plain32, true, false);
    const Bytes desPad20 = CipherWith("DES-CBC", desKey, iv8, plain20, true, true);
    ASSERT_EQ(32u, aesPad20.size());
    ASSERT_EQ(48u, aesPad40.size());
    ASSERT_EQ(24u, desPad20.size());
    // RSA.
    EVP_PKEY* rsaPublic = m_rsaPublic.get();
    Bytes rawBlock = Pattern(128, 0x51);
    rawBlock[0] = 0x00;  // below the modulus
    const Bytes rsaSignature20 = RsaSignature(plain20);
    // SM2: a software key's public key object encrypts; the key's pair decrypts.
    Pkey sm2Software = MakeSm2Key();
    const Bytes point = Sm2Point(sm2Software.get());
    Template sm2PublicObject;
    sm2PublicObject.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_SM2).Bool(CKA_ENCRYPT, true)
        .Bytes(CKA_SM2_X, Slice(point, 0, 32)).Bytes(CKA_SM2_Y, Slice(point, 32, 32));
    CK_OBJECT_HANDLE sm2Encrypting = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(m_session, sm2PublicObject.data(), sm2PublicObject.size(), &sm2Encrypting));
    EVP_PKEY* sm2SoftwareKey = sm2Software.get();
    EVP_PKEY* sm2OnKey = m_sm2Public.get();
    // MACs and digests.
    const Bytes hmac = HmacWith("SHA256", macKey, message), hmacSha1 = HmacWith("SHA1", macKey, message);
    const Bytes ssl3Sha1 = Digest("SHA1", Concat({macKey, Bytes(40, 0x5c),
                                                  Digest("SHA1", Concat({macKey, Bytes(40, 0x36), message}))}));
    const Bytes ssl3Md5 = Digest("MD5", Concat({macKey, Bytes(48, 0x5c),
                                                Digest("MD5", Concat({macKey, Bytes(48, 0x36), message}))}));
    const Bytes macLength10 = {10, 0, 0, 0, 0, 0, 0, 0}, macLength8 = {8, 0, 0, 0, 0, 0, 0, 0};
    static_assert(sizeof(CK_ULONG) == 8, "a MAC length parameter is a CK_ULONG");

    const OutputCall calls[] = {
        {"AES-CBC encryption", EncryptStart(CKM_AES_CBC, iv16, aes), Encrypt(plain32), 32, 32, Is(aesCbc32), nullptr},
        {"AES-CBC-PAD encryption", EncryptStart(CKM_AES_CBC_PAD, iv16, aes), Encrypt(plain20), 32, 32, Is(aesPad20),
         nullptr},
        // A padded decryption's query answers the ciphertext's length: the padding is not known yet.
        {"AES-CBC-PAD decryption", DecryptStart(CKM_AES_CBC_PAD, iv16, aes), Decrypt(aesPad20), 32, 20, Is(plain20),
         nullptr},
        {"3DES-CBC decryption", DecryptStart(CKM_DES3_CBC, iv8, des3), Decrypt(des3Cbc24), 24, 24, Is(plain24),
         nullptr},
        {"SM4-ECB encryption update after 5 held bytes",
         [&, start = EncryptStart(CKM_SMS4_ECB, {}, sm4)] {
             const CK_RV rv = start();
             return rv != CKR_OK ? rv : CipherUpdate(true, Slice(plain32, 0, 5));
         },
         EncryptUpdate(Slice(plain32, 5, 27)), 32, 32, Is(sm4Ecb32),
         [&] {
             Bytes out(16);
             CK_ULONG len = out.size();
             const CK_RV rv = p11()->C_EncryptFinal(m_session, out.data(), &len);
             return rv == CKR_OK && len == 0 ? CKR_OK : CKR_GENERAL_ERROR;
         }},
        // A padded decryption update keeps the last block back for the final.
        {"AES-CBC-PAD decryption update", DecryptStart(CKM_AES_CBC_PAD, iv16, aes), DecryptUpdate(aesPad40), 32, 32,
         Is(Slice(plain40, 0, 32)),
         [&] {
             Bytes out(16);
             CK_ULONG len = out.size();
             const CK_RV rv = p11()->C_DecryptFinal(m_session, out.data(), &len);
             return rv == CKR_OK && Slice(out, 0, len) == Slice(plain40, 32, 8) ? CKR_OK : CKR_GENERAL_ERROR;
         }},
        {"AES-CBC-PAD encryption final",
         [&, start = EncryptStart(CKM_AES_CBC_PAD, iv16, aes)] {
             const CK_RV rv = start();
             return rv != CKR_OK ? rv : CipherUpdate(true, plain20);
         },
         [&](CK_BYTE* out, CK_ULONG* len) { return p11()->C_EncryptFinal(m_session, out, len); }, 16, 16,
         Is(Slice(aesPad20, 16, 16)), nullptr},
        // The final's query answers a block; the plaintext is shorter by its padding.
        {"DES-CBC-PAD decryption final",
         [&, start = DecryptStart(CKM_DES_CBC_PAD, iv8, des)] {
             const CK_RV rv = start();
             return rv != CKR_OK ? rv : CipherUpdate(false, desPad20);
         },
         [&](CK_BYTE* out, CK_ULONG* len) { return p11()->C_DecryptFinal(m_session, out, len); }, 8, 4,
         Is(Slice(plain20, 16, 4)), nullptr},

        // RSA-1024 on the key; its public key object works in software.
        {"RSA PKCS#1 signing", SignStart(CKM_RSA_PKCS, {}, m_rsa.privateKey), Sign(plain20), 128, 128,
         [rsaPublic, plain20](const Bytes& s) { return VerifyPkcs1Raw(rsaPublic, plain20, s); }, nullptr},
        {"RSA SHA-256 signing, hashed on the key", SignStart(CKM_SHA256_RSA_PKCS, {}, m_rsa.privateKey),
         Sign(message), 128, 128,
         [rsaPublic, message](const Bytes& s) { return VerifyPkcs1(rsaPublic, "SHA256", message, s); }, nullptr},
        {"RSA SHA-1 signing final, hashed here",
         [&, start = SignStart(CKM_SHA1_RSA_PKCS, {}, m_rsa.privateKey)]() mutable {
             const CK_RV rv = start();
             Bytes copy = message;
             return rv != CKR_OK ? rv : p11()->C_SignUpdate(m_session, copy.data(), copy.size());
         },
         [&](CK_BYTE* out, CK_ULONG* len) { return p11()->C_SignFinal(m_session, out, len); }, 128, 128,
         [rsaPublic, message](const Bytes& s) { return VerifyPkcs1(rsaPublic, "SHA1", message, s); }, nullptr},
        {"RSA PKCS#1 encryption", EncryptStart(CKM_RSA_PKCS, {}, m_rsa.publicKey), Encrypt(plain20), 128, 128,
         [this, plain20](const Bytes& c) { return RsaDecryptedOnKey(c) == plain20; }, nullptr},
        {"RSA X.509 encryption", EncryptStart(CKM_RSA_X_509, {}, m_rsa.publicKey), Encrypt(rawBlock), 128, 128,
         Is(RawPublic(rsaPublic, rawBlock)), nullptr},
        // PKCS#1 decryption's query answers k - 11: the message's length is known after the key decrypted.
        {"RSA PKCS#1 decryption", DecryptStart(CKM_RSA_PKCS, {}, m_rsa.privateKey),
         Decrypt(EncryptPkcs1(rsaPublic, plain20)), 117, 20, Is(plain20), nullptr},
        {"RSA X.509 decryption", DecryptStart(CKM_RSA_X_509, {}, m_rsa.privateKey),
         Decrypt(RawPublic(rsaPublic, rawBlock)), 128, 128, Is(rawBlock), nullptr},
        {"RSA PKCS#1 verification with recovery",
         [&] {
             CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
             return p11()->C_VerifyRecoverInit(m_session, &m, m_rsa.publicKey);
         },
         [&, signature = rsaSignature20](CK_BYTE* out, CK_ULONG* len) mutable {
             return p11()->C_VerifyRecover(m_session, signature.data(), signature.size(), out, len);
         },
         117, 20, Is(plain20), nullptr},

        // SM2.
        {"SM2 signing", SignStart(CKM_SM3_SM2, {}, m_sm2.privateKey), Sign(message), 64, 64,
         [sm2OnKey, message](const Bytes& s) { return VerifySm2(sm2OnKey, message, s); }, nullptr},
        {"SM2 encryption", EncryptStart(CKM_SM2_ENCRYPT, {}, sm2Encrypting), Encrypt(plain20), 116, 116,
         [sm2SoftwareKey, plain20](const Bytes& c) { return DecryptSm2(sm2SoftwareKey, c) == plain20; }, nullptr},
        {"SM2 decryption", DecryptStart(CKM_SM2_ENCRYPT, {}, m_sm2.privateKey),
         Decrypt(EncryptSm2(sm2OnKey, plain20)), 20, 20, Is(plain20), nullptr},

        // MACs and digests.
        {"HMAC SHA-256", SignStart(CKM_SHA256_HMAC, {}, generic), Sign(message), 32, 32, Is(hmac), nullptr},
        {"HMAC SHA-1 of 10 bytes", SignStart(CKM_SHA_1_HMAC_GENERAL, macLength10, generic), Sign(message), 10, 10,
         Is(Slice(hmacSha1, 0, 10)), nullptr},
        {"SSL 3.0 SHA-1 MAC", SignStart(CKM_SSL3_SHA1_MAC, macLength8, generic), Sign(message), 8, 8,
         Is(Slice(ssl3Sha1, 0, 8)), nullptr},
        {"SSL 3.0 MD5 MAC final",
         [&, start = SignStart(CKM_SSL3_MD5_MAC, macLength8, generic)]() mutable {
             const CK_RV rv = start();
             Bytes copy = message;
             return rv != CKR_OK ? rv : p11()->C_SignUpdate(m_session, copy.data(), copy.size());
         },
         [&](CK_BYTE* out, CK_ULONG* len) { return p11()->C_SignFinal(m_session, out, len); }, 8, 8,
         Is(Slice(ssl3Md5, 0, 8)), nullptr},
        {"SHA-256 digest",
         [&] {
             CK_MECHANISM m = {CKM_SHA256, nullptr, 0};
             return p11()->C_DigestInit(m_session, &m);
         },
         [&, in = message](CK_BYTE* out, CK_ULONG* len) mutable {
             return p11()->C_Digest(m_session, in.data(), in.size(), out, len);
         },
         32, 32, Is(Digest("SHA256", message)), nullptr},
        {"SHA-1 digest final",
         [&] {
             CK_MECHANISM m = {CKM_SHA_1, nullptr, 0};
             Bytes copy = message;
             const CK_RV rv = p11()->C_DigestInit(m_session, &m);
             return rv != CKR_OK ? rv : p11()->C_DigestUpdate(m_session, copy.data(), copy.size());
         },
         [&](CK_BYTE* out, CK_ULONG* len) { return p11()->C_DigestFinal(m_session, out, len); }, 20, 20,
         Is(Digest("SHA1", message)), nullptr},
    };

    for (const OutputCall& c : calls) {
        SCOPED_TRACE(c.family);
        ASSERT_EQ(CKR_OK, c.start());
        CK_ULONG len = 0;
        ASSERT_EQ(CKR_OK, c.call(nullptr, &len)) << "a length query";
        EXPECT_EQ(c.queried, len) << "the length a query answers";

        Bytes out(c.length + kGuard, kGuardByte);
        len = c.length - 1;
        ASSERT_EQ(CKR_BUFFER_TOO_SMALL, c.call(out.data(), &len)) << "one byte short, after the query: still running";
        EXPECT_EQ(c.length, len) << "the length the output needs";
        EXPECT_TRUE(GuardIntact(out, 0)) << "a short buffer is not written";

        len = c.length;
        ASSERT_EQ(CKR_OK, c.call(out.data(), &len)) << "the exact room, after the short one: still running";
        EXPECT_EQ(c.length, len);
        EXPECT_TRUE(GuardIntact(out, c.length)) << "nothing past the room";
        EXPECT_TRUE(c.right(Slice(out, 0, c.length))) << Hex(Slice(out, 0, c.length));

        if (c.end) {
            EXPECT_EQ(CKR_OK, c.end()) << "the rest of the operation";
        } else {
            EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, c.call(out.data(), &len)) << "the output ended the operation";
        }
    }
}

}  // namespace
}  // namespace p11_test
