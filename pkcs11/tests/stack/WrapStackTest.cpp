// WrapStackTest.cpp - C_WrapKey and C_UnwrapKey: round trips of secret and
// private keys through the block ciphers and RSA, the wrapped bytes checked
// with OpenSSL, guard bytes past the stated capacity, and the refusals.
#include "SecretKeyStackFixture.h"

namespace p11_test {
namespace {

// Holds the two calls that the tests in this program share. Wrap checks the buffer-length rules on
// each successful wrap, so the tests themselves compare only contents and return codes. Unwrap
// passes the mechanism, bytes and template straight through. The tests take what Wrap returns,
// decrypt it with OpenSSL as an independent check, and then give the same bytes to Unwrap.
class WrapStackTest : public SecretKeyStackTest {
protected:
    // Asks for the size with a null buffer, tries one byte too few, then wraps for real. An empty
    // result means a refusal, and rv then holds the code of the call that refused.
    Bytes Wrap(CK_MECHANISM m, CK_OBJECT_HANDLE wrapping, CK_OBJECT_HANDLE key, CK_RV* rv = nullptr)
    {
        CK_ULONG len = 0;
        CK_RV r = p11()->C_WrapKey(m_session, &m, wrapping, key, nullptr, &len);
        if (rv) *rv = r;
        // A refusal is expected at the size query already, so refused cases return here before the
        // short-buffer check.
        if (r != CKR_OK) return {};
        Bytes out(len + kGuard, kGuardByte);
        // A separate variable, because the call may write through the length pointer and len is
        // still needed for the real call.
        CK_ULONG shorter = len - 1;
        EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11()->C_WrapKey(m_session, &m, wrapping, key, out.data(), &shorter));
        // Offset 0 means the refused call must not have written even a partial result.
        EXPECT_TRUE(GuardIntact(out, 0));
        r = p11()->C_WrapKey(m_session, &m, wrapping, key, out.data(), &len);
        if (rv) *rv = r;
        EXPECT_TRUE(GuardIntact(out, len));
        out.resize(r == CKR_OK ? len : 0);
        return out;
    }
    // The bytes and the template come by value because the PKCS#11 call takes non-const pointers,
    // so callers can pass const data. The mechanism is copied too, but its pParameter still points
    // at the caller's IV, which must outlive the call.
    CK_RV Unwrap(CK_MECHANISM m, CK_OBJECT_HANDLE unwrapping, Bytes wrapped, Template t, CK_OBJECT_HANDLE* key)
    {
        return p11()->C_UnwrapKey(m_session, &m, unwrapping, wrapped.data(), wrapped.size(), t.data(), t.size(), key);
    }
};

TEST_F(WrapStackTest, SecretKeysRoundTrip)
{
    const Bytes aesKey = FromHex("009e604a6e419cd6a010ed980eea3d8a"), iv(16, 0x24), iv8(8, 0x42);
    const Bytes des3Key = FromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
    const CK_OBJECT_HANDLE aes = SecretKey(CKK_AES, aesKey);
    const CK_OBJECT_HANDLE des3 = SecretKey(CKK_DES3, des3Key);
    const CK_OBJECT_HANDLE sm4 = SecretKey(CKK_SMS4, FromHex("0123456789abcdeffedcba9876543210"));
    const Bytes secretValue(20, 0x77), aes256Value(32, 0x19);
    const CK_OBJECT_HANDLE secret = SecretKey(CKK_GENERIC_SECRET, secretValue);
    const CK_OBJECT_HANDLE aes256 = SecretKey(CKK_AES, aes256Value);
    // CK_MECHANISM holds a non-const pointer, so it cannot point at the const IVs. These copies
    // must live as long as the cases array, which keeps only their addresses.
    Bytes ivCopy = iv, iv8Copy = iv8;
    // One row gives the token's view of a wrap (mechanism, handles, unwrap template) and OpenSSL's
    // view (cipher name, raw key) of the same operation.
    struct Case {
        CK_MECHANISM m;
        CK_OBJECT_HANDLE wrapping;
        CK_OBJECT_HANDLE key;
        Bytes value;
        Template unwrapTemplate;
        const char* openssl;
        Bytes opensslKey;
        size_t wrappedLen;
    };
    Template generic20, generic0, aes32, des3Type;
    // The length trims the fill: DES3-CBC gives back 24 bytes, of which the first 20 are the
    // secret.
    generic20.Ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).Ulong(CKA_VALUE_LEN, 20);
    // With a padding mechanism a length of 0 leaves the size to the padding: 20 bytes plus 12 of
    // padding make 32 wrapped bytes, and 20 come back.
    generic0.Ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).Ulong(CKA_VALUE_LEN, 0);
    aes32.Ulong(CKA_KEY_TYPE, CKK_AES).Ulong(CKA_VALUE_LEN, 32);
    const Case cases[] = {
        // A 20-byte secret under DES3-CBC is filled up to 24 bytes.
        {{CKM_DES3_CBC, iv8Copy.data(), 8}, des3, secret, secretValue, generic20, "DES-EDE3-CBC", des3Key, 24},
        {{CKM_AES_CBC_PAD, ivCopy.data(), 16}, aes, secret, secretValue, generic0, "AES-128-CBC", aesKey, 32},
        // AES unwrap yields the length asked for.
        {{CKM_AES_ECB, nullptr, 0}, aes, aes256, aes256Value, aes32, "AES-128-ECB", aesKey, 32},
        {{CKM_SMS4_CBC_PAD, ivCopy.data(), 16}, sm4, aes256, aes256Value, aes32, "SM4-CBC",
         FromHex("0123456789abcdeffedcba9876543210"), 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.m.mechanism));
        const Bytes wrapped = Wrap(c.m, c.wrapping, c.key);
        // Padding adds a whole block when the value already fills its blocks: the 32-byte AES key
        // becomes 48 bytes under SM4-CBC-PAD but stays 32 under AES-ECB.
        ASSERT_EQ(c.wrappedLen, wrapped.size());
        // OpenSSL strips padding only for the padded mechanisms. For the others the fill stays in
        // the plaintext, as the DES3 row's four extra bytes do.
        const bool padded = c.m.mechanism == CKM_AES_CBC_PAD || c.m.mechanism == CKM_SMS4_CBC_PAD;
        Bytes plain = CipherWith(c.openssl, c.opensslKey, c.m.pParameter ? Bytes(static_cast<CK_BYTE*>(c.m.pParameter),
                                 static_cast<CK_BYTE*>(c.m.pParameter) + c.m.ulParameterLen) : Bytes(),
                                 wrapped, false, padded);
        // Compares just the length of the value, so the content of any fill bytes is not checked.
        EXPECT_EQ(Hex(c.value), Hex(Bytes(plain.begin(), plain.begin() + static_cast<long>(c.value.size()))));
        Template t = c.unwrapTemplate;
        CK_OBJECT_HANDLE back = CK_INVALID_HANDLE;
        ASSERT_EQ(CKR_OK, Unwrap(c.m, c.wrapping, wrapped, t, &back));
        EXPECT_EQ(Hex(c.value), Hex(Attr(m_session, back, CKA_VALUE)));
        // CKA_LOCAL is true only for keys generated on the token, so an unwrapped key must report
        // false.
        EXPECT_EQ(Bytes{0}, Attr(m_session, back, CKA_LOCAL));
    }
    // An unwrapped key keeps the sensitivity and extractability of its template.
    Template hidden;
    // Asks for 16 bytes although the wrapped AES key has 32, so the new key is shorter than the
    // one that was wrapped.
    hidden.Ulong(CKA_KEY_TYPE, CKK_AES).Ulong(CKA_VALUE_LEN, 16).Bool(CKA_SENSITIVE, true).Bool(CKA_EXTRACTABLE, false);
    CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
    CK_OBJECT_HANDLE back = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, Unwrap(ecb, aes, Wrap(ecb, aes, aes256), hidden, &back));
    CK_RV rv = CKR_OK;
    Attr(m_session, back, CKA_VALUE, &rv);
    EXPECT_EQ(CKR_ATTRIBUTE_SENSITIVE, rv);
    EXPECT_EQ(Bytes{1}, Attr(m_session, back, CKA_SENSITIVE));
    EXPECT_EQ(Bytes{0}, Attr(m_session, back, CKA_EXTRACTABLE));
    // The key came from outside as wrapped material, so the token cannot vouch that it was always
    // sensitive, even though it is sensitive now.
    EXPECT_EQ(Bytes{0}, Attr(m_session, back, CKA_ALWAYS_SENSITIVE));
    // The conditional finishes the Wrap call before it reads rv. If any bytes came out, the
    // expression yields CKR_OK and the check fails.
    EXPECT_EQ(CKR_KEY_UNEXTRACTABLE, Wrap(ecb, aes, back, &rv).size() ? CKR_OK : rv) << "not extractable";
}

TEST_F(WrapStackTest, PrivateKeysAndRsaWrapping)
{
    const Bytes aesKey(16, 0x3c), iv(16, 0x01);
    const CK_OBJECT_HANDLE aes = SecretKey(CKK_AES, aesKey);
    Pkey software = MakeRsaKey(1024);
    // The indices used below follow the order in which RsaValues returns the components: 0 is the
    // modulus, 1 the public exponent, 2 the private exponent, then the primes and CRT values.
    const std::vector<Bytes> v = RsaValues(software.get());
    Template priv;
    priv.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Bool(CKA_TOKEN, false)
        .Bytes(CKA_MODULUS, v[0]).Bytes(CKA_PUBLIC_EXPONENT, v[1]).Bytes(CKA_PRIVATE_EXPONENT, v[2])
        .Bytes(CKA_PRIME_1, v[3]).Bytes(CKA_PRIME_2, v[4]).Bytes(CKA_EXPONENT_1, v[5]).Bytes(CKA_EXPONENT_2, v[6])
        .Bytes(CKA_COEFFICIENT, v[7]);
    CK_OBJECT_HANDLE rsa = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(m_session, priv.data(), priv.size(), &rsa));
    Bytes ivCopy = iv;
    // An encoded private key rarely ends on a block boundary, and only padding records where it
    // ends.
    CK_MECHANISM pad = {CKM_AES_CBC_PAD, ivCopy.data(), 16}, ecb = {CKM_AES_ECB, nullptr, 0};
    CK_RV rv = CKR_OK;
    Wrap(ecb, aes, rsa, &rv);
    EXPECT_EQ(CKR_KEY_NOT_WRAPPABLE, rv) << "a private key only with a padding mechanism";
    const Bytes wrapped = Wrap(pad, aes, rsa);
    ASSERT_FALSE(wrapped.empty());
    // The wrapped bytes are the key's PrivateKeyInfo (a SEQUENCE holding the
    // modulus), properly padded.
    const Bytes pkcs8 = CipherWith("AES-128-CBC", aesKey, iv, wrapped, false, true);
    // Must stop the test here, since the next check reads the first byte.
    ASSERT_FALSE(pkcs8.empty());
    EXPECT_EQ(0x30, pkcs8[0]);
    EXPECT_NE(std::string::npos, Hex(pkcs8).find(Hex(v[0])));
    Template t;
    // Names just the class and key type; the modulus and the other numbers have to come out of the
    // wrapped encoding.
    t.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA);
    CK_OBJECT_HANDLE back = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, Unwrap(pad, aes, wrapped, t, &back));
    EXPECT_EQ(Hex(v[0]), Hex(Attr(m_session, back, CKA_MODULUS)));

    // A secret wrapped with the token's RSA public key, unwrapped on the key.
    const KeyPair pair = GenerateOrFail(m_session, 1024, "wrapping", "W1");
    CK_MECHANISM rsaPkcs = {CKM_RSA_PKCS, nullptr, 0};
    // 0x6a has four one bits, which is even parity where DES keys conventionally use odd. The
    // final comparison therefore also expects the bytes back without parity adjustment.
    const Bytes secretValue(24, 0x6a);
    const CK_OBJECT_HANDLE secret = SecretKey(CKK_DES3, secretValue);
    const Bytes rsaWrapped = Wrap(rsaPkcs, pair.publicKey, secret);
    // RSA output is as long as the modulus, whatever the input: 1024 / 8 = 128 bytes for a 24-byte
    // key.
    ASSERT_EQ(128u, rsaWrapped.size());
    Template des3;
    // No CKA_VALUE_LEN is needed, because a DES3 key is always 24 bytes.
    des3.Ulong(CKA_KEY_TYPE, CKK_DES3);
    ASSERT_EQ(CKR_OK, Unwrap(rsaPkcs, pair.privateKey, rsaWrapped, des3, &back));
    EXPECT_EQ(Hex(secretValue), Hex(Attr(m_session, back, CKA_VALUE)));
}

TEST_F(WrapStackTest, Refusals)
{
    const CK_OBJECT_HANDLE aes = SecretKey(CKK_AES, Bytes(16, 9));
    const CK_OBJECT_HANDLE des2 = SecretKey(CKK_DES2, Bytes(16, 3));
    CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0}, sha = {CKM_SHA256, nullptr, 0};
    CK_RV rv = CKR_OK;
    Wrap(ecb, aes, des2, &rv);
    EXPECT_EQ(CKR_KEY_NOT_WRAPPABLE, rv) << "DES2 keys are not wrapped";
    // A digest mechanism cannot wrap, so the mechanism is refused even though both handles are
    // valid.
    Wrap(sha, aes, aes, &rv);
    EXPECT_EQ(CKR_MECHANISM_INVALID, rv);
    CK_ULONG len = 64;
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11()->C_WrapKey(m_session, &ecb, aes, 0x7FFFFF, nullptr, &len));
    // One AES block, 16 bytes, which the templates below reuse so that each refusal comes from the
    // template rather than the material.
    const Bytes wrapped = Wrap(ecb, aes, aes);
    Template noType, local, des2Type, valueGiven;
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    noType.Ulong(CKA_VALUE_LEN, 16);
    EXPECT_EQ(CKR_TEMPLATE_INCOMPLETE, Unwrap(ecb, aes, wrapped, noType, &h));
    local.Ulong(CKA_KEY_TYPE, CKK_AES).Ulong(CKA_VALUE_LEN, 16).Bool(CKA_LOCAL, true);
    EXPECT_EQ(CKR_TEMPLATE_INCONSISTENT, Unwrap(ecb, aes, wrapped, local, &h));
    // 16 bytes is the right size for a DES2 key, so the refusal is not about length.
    des2Type.Ulong(CKA_KEY_TYPE, CKK_DES2);
    EXPECT_EQ(CKR_WRAPPED_KEY_INVALID, Unwrap(ecb, aes, wrapped, des2Type, &h));
    valueGiven.Ulong(CKA_KEY_TYPE, CKK_AES).Bytes(CKA_VALUE, Bytes(16, 1));
    EXPECT_EQ(CKR_FUNCTION_FAILED, Unwrap(ecb, aes, wrapped, valueGiven, &h));
    // A generic secret longer than the material; one without CKA_VALUE_LEN.
    Template generic40, genericNone;
    generic40.Ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).Ulong(CKA_VALUE_LEN, 40);
    EXPECT_EQ(CKR_WRAPPED_KEY_INVALID, Unwrap(ecb, aes, wrapped, generic40, &h));
    genericNone.Ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET);
    EXPECT_EQ(CKR_FUNCTION_FAILED, Unwrap(ecb, aes, wrapped, genericNone, &h));
    // Padding that is not whole is refused on unwrap.
    Bytes iv(16, 0);
    CK_MECHANISM pad = {CKM_AES_CBC_PAD, iv.data(), 16};
    // The last byte, 04, claims four padding bytes of value 04, but the block ends 01 02 03 04.
    // Encrypting with padding off keeps OpenSSL from adding a valid block of its own.
    const Bytes badPadding = CipherWith("AES-128-CBC", Bytes(16, 9), iv, Concat({Bytes(28, 1), FromHex("01020304")}), true, false);
    Template aes16;
    // 16 bytes is less than the 28 that would remain, so a lack of material cannot be the reason
    // for the refusal.
    aes16.Ulong(CKA_KEY_TYPE, CKK_AES).Ulong(CKA_VALUE_LEN, 16);
    // Any error code will do here; only success is ruled out.
    EXPECT_NE(CKR_OK, Unwrap(pad, aes, badPadding, aes16, &h));
    // Material that decrypts to nothing (one block of padding) makes no key.
    const Bytes onlyPadding = CipherWith("AES-128-CBC", Bytes(16, 9), iv, Bytes(16, 0x10), true, false);
    EXPECT_EQ(CKR_WRAPPED_KEY_INVALID, Unwrap(pad, aes, onlyPadding, aes16, &h));
    // A wrapping key without CKA_WRAP.
    Template noWrap;
    noWrap.Bool(CKA_WRAP, false);
    Wrap(ecb, SecretKey(CKK_AES, Bytes(16, 4), noWrap), aes, &rv);
    EXPECT_EQ(CKR_KEY_NOT_WRAPPABLE, rv);
}

}  // namespace
}  // namespace p11_test
