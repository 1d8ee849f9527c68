// HmacStackTest.cpp - the HMAC mechanisms against RFC 2202 (MD5, SHA-1) and
// RFC 4231 (SHA-256/384/512) and OpenSSL, keys longer than the hash's
// block included; MD2 HMAC against the construction over the provider's
// own MD2 digest; general lengths, length queries and verification answers.
#include "SecretKeyStackFixture.h"

namespace p11_test {
namespace {

struct HmacRow {
    CK_MECHANISM_TYPE full, general;
    const char* openssl;
    // The hash's input block, not its output: 64 bytes up to SHA-256, 128 for SHA-384 and SHA-512.
    // The OpenSSL comparison picks its key lengths around this value, so a wrong one would move
    // the test off the boundary.
    size_t digestLen, blockLen;
};
// MD2 has no row here; Md2HmacOverTheProvidersDigest covers it without OpenSSL.
const HmacRow kRows[] = {
    {CKM_MD5_HMAC, CKM_MD5_HMAC_GENERAL, "MD5", 16, 64},
    {CKM_SHA_1_HMAC, CKM_SHA_1_HMAC_GENERAL, "SHA1", 20, 64},
    {CKM_SHA256_HMAC, CKM_SHA256_HMAC_GENERAL, "SHA256", 32, 64},
    {CKM_SHA384_HMAC, CKM_SHA384_HMAC_GENERAL, "SHA384", 48, 128},
    {CKM_SHA512_HMAC, CKM_SHA512_HMAC_GENERAL, "SHA512", 64, 128},
};

struct Published {
    CK_MECHANISM_TYPE mechanism;
    Bytes key, data;
    // Hex text, since it is compared with Hex() of the MAC.
    std::string mac;
};

class HmacStackTest : public SecretKeyStackTest {
protected:
    CK_OBJECT_HANDLE Key(const Bytes& value, Template extra = {})
    {
        return SecretKey(CKK_GENERIC_SECRET, value, std::move(extra));
    }
    // One-shot signing. An empty result means either a failure or a MAC of length 0, so a caller
    // that must tell them apart passes rv, which receives the first failing code or CKR_OK. The
    // mechanism is copied, but its parameter pointer still refers to the caller's variable.
    Bytes Sign(CK_MECHANISM m, CK_OBJECT_HANDLE key, Bytes data, CK_RV* rv = nullptr)
    {
        // 64 bytes hold the longest MAC in these tests, HMAC-SHA-512; the guard bytes behind them
        // show a write past the capacity given in len.
        Bytes mac(64 + kGuard, kGuardByte);
        CK_RV r = p11()->C_SignInit(m_session, &m, key);
        CK_ULONG len = 64;
        // data() of an empty vector may be null, so empty input goes in as a valid pointer with
        // length 0.
        CK_BYTE none = 0;
        if (r == CKR_OK) r = p11()->C_Sign(m_session, data.empty() ? &none : data.data(), data.size(), mac.data(), &len);
        if (rv) *rv = r;
        // Checked before the early return, so a call that fails must leave the guard alone too.
        EXPECT_TRUE(GuardIntact(mac, 64));
        if (r != CKR_OK) return {};
        mac.resize(len);
        return mac;
    }
    // Returns the code of whichever step failed first, so a refusal by C_VerifyInit and one by
    // C_Verify look alike to the caller.
    CK_RV Verify(CK_MECHANISM m, CK_OBJECT_HANDLE key, Bytes data, Bytes mac)
    {
        CK_RV r = p11()->C_VerifyInit(m_session, &m, key);
        CK_BYTE none = 0;
        if (r == CKR_OK)
            r = p11()->C_Verify(m_session, data.empty() ? &none : data.data(), data.size(), mac.empty() ? &none : mac.data(),
                                mac.size());
        return r;
    }
};

TEST_F(HmacStackTest, PublishedValuesAndOpenSsl)
{
    const Bytes jefe = BytesOf("Jefe"), want = BytesOf("what do ya want for nothing?"), hi = BytesOf("Hi There");
    const Published published[] = {
        {CKM_MD5_HMAC, Bytes(16, 0x0b), hi, "9294727a3638bb1c13f48ef8158bfc9d"},
        {CKM_MD5_HMAC, jefe, want, "750c783e6ab0b503eaa86e310a5db738"},
        {CKM_SHA_1_HMAC, Bytes(20, 0x0b), hi, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {CKM_SHA_1_HMAC, jefe, want, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {CKM_SHA256_HMAC, Bytes(20, 0x0b), hi, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {CKM_SHA256_HMAC, jefe, want, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {CKM_SHA384_HMAC, jefe, want,
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
        {CKM_SHA512_HMAC, jefe, want,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b"
         "636e070a38bce737"},
    };
    for (const Published& p : published) {
        const Bytes mac = Sign({p.mechanism, nullptr, 0}, Key(p.key), p.data);
        EXPECT_EQ(p.mac, Hex(mac)) << std::hex << p.mechanism;
    }
    // Every row against OpenSSL, keys up to past the block (hashed first).
    for (const HmacRow& row : kRows) {
        // For a 64-byte block this gives 0, 1, 63, 64, 65 and 131; for a 128-byte block 0, 1, 127,
        // 128, 129 and 131. The last two exceed the block in every row.
        for (size_t keyLen : {size_t(0), size_t(1), row.blockLen - 1, row.blockLen, row.blockLen + 1, size_t(131)}) {
            const Bytes key(keyLen, 0xaa), data = BytesOf("Test Using Larger Than Block-Size Key - Hash Key First");
            const CK_OBJECT_HANDLE handle = Key(key);
            const Bytes expected = HmacWith(row.openssl, key, data);
            EXPECT_EQ(Hex(expected), Hex(Sign({row.full, nullptr, 0}, handle, data))) << row.openssl << " " << keyLen;
            // Verifies OpenSSL's MAC rather than the provider's own, so signing and verifying
            // cannot pass by sharing one mistake.
            EXPECT_EQ(CKR_OK, Verify({row.full, nullptr, 0}, handle, data, expected));
        }
    }
}

TEST_F(HmacStackTest, Md2HmacOverTheProvidersDigest)
{
    // HMAC-MD2 (B = 16) built here from C_Digest with CKM_MD2, whose values
    // the digest test checks against RFC 1319.
    auto md2 = [&](const Bytes& in) {
        CK_MECHANISM m = {CKM_MD2, nullptr, 0};
        Bytes copy = in, out(16);
        CK_ULONG len = 16;
        EXPECT_EQ(CKR_OK, p11()->C_DigestInit(m_session, &m));
        EXPECT_EQ(CKR_OK, p11()->C_Digest(m_session, copy.data(), copy.size(), out.data(), &len));
        return out;
    };
    for (size_t keyLen : {size_t(5), size_t(16), size_t(17)}) {
        Bytes key(keyLen, 0x5c), data = BytesOf("message for the MD2 HMAC");
        // A 17-byte key becomes its 16-byte digest; the 5-byte key is zero-filled to 16 by the
        // resize, and the 16-byte key stays as it is.
        Bytes k = keyLen > 16 ? md2(key) : key;
        k.resize(16, 0);
        Bytes ipad(16), opad(16);
        for (size_t i = 0; i < 16; ++i) {
            // With the 16-byte key each ipad byte is 0x5c ^ 0x36 = 0x6a and each opad byte is 0.
            // With the 5-byte key, bytes 5 to 15 are the plain constants 0x36 and 0x5c.
            ipad[i] = static_cast<unsigned char>(k[i] ^ 0x36);
            opad[i] = static_cast<unsigned char>(k[i] ^ 0x5c);
        }
        const Bytes expected = md2(Concat({opad, md2(Concat({ipad, data}))}));
        EXPECT_EQ(Hex(expected), Hex(Sign({CKM_MD2_HMAC, nullptr, 0}, Key(key), data))) << keyLen;
    }
}

TEST_F(HmacStackTest, GeneralLengthsQueriesAndVerification)
{
    const Bytes key(20, 0x0b), data = BytesOf("Hi There");
    const CK_OBJECT_HANDLE handle = Key(key);
    const Bytes full = HmacWith("SHA1", key, data);
    CK_ULONG ten = 10;
    // The mechanism only points at ten, which must therefore outlive every call made with it.
    CK_MECHANISM general = {CKM_SHA_1_HMAC_GENERAL, &ten, sizeof ten};
    const Bytes mac10 = Sign(general, handle, data);
    // A shortened MAC is the leading part of the full one: the first 10 of SHA-1's 20 bytes.
    EXPECT_EQ(Hex(Bytes(full.begin(), full.begin() + 10)), Hex(mac10));
    EXPECT_EQ(CKR_OK, Verify(general, handle, data, mac10));
    // Nine bytes where the parameter says ten: the length is refused as such, while the right
    // length with one flipped bit below gives CKR_SIGNATURE_INVALID.
    EXPECT_EQ(CKR_SIGNATURE_LEN_RANGE, Verify(general, handle, data, Bytes(mac10.begin(), mac10.end() - 1)));
    Bytes changed = mac10;
    changed[3] ^= 1;
    EXPECT_EQ(CKR_SIGNATURE_INVALID, Verify(general, handle, data, changed));

    // A length query, a short capacity, then the MAC.
    CK_MECHANISM m = {CKM_SHA256_HMAC, nullptr, 0};
    // This one C_SignInit serves all three C_Sign calls: neither the length query nor
    // CKR_BUFFER_TOO_SMALL ends the operation, only the call that delivers the MAC does.
    ASSERT_EQ(CKR_OK, p11()->C_SignInit(m_session, &m, handle));
    Bytes d = data, out(32 + kGuard, kGuardByte);
    CK_ULONG len = 0;
    EXPECT_EQ(CKR_OK, p11()->C_Sign(m_session, d.data(), d.size(), nullptr, &len));
    EXPECT_EQ(32u, len);
    len = 31;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11()->C_Sign(m_session, d.data(), d.size(), out.data(), &len));
    // Offset 0 makes the whole buffer the guard: a refused call may not write even part of the
    // MAC.
    EXPECT_TRUE(GuardIntact(out, 0));
    len = 32;
    EXPECT_EQ(CKR_OK, p11()->C_Sign(m_session, d.data(), d.size(), out.data(), &len));
    EXPECT_TRUE(GuardIntact(out, 32));

    // A MAC of length 0 is made but verifies nothing.
    CK_ULONG zero = 0;
    CK_MECHANISM none = {CKM_SHA256_HMAC_GENERAL, &zero, sizeof zero};
    // Starts as an error, so the CKR_OK expected below can only have come from Sign.
    CK_RV rv = CKR_GENERAL_ERROR;
    EXPECT_TRUE(Sign(none, handle, data, &rv).empty());
    EXPECT_EQ(CKR_OK, rv);
    EXPECT_EQ(CKR_SIGNATURE_LEN_RANGE, Verify(none, handle, data, {}));
    // Parameters above the digest's length; no multi-part form.
    CK_ULONG big = 33;
    CK_MECHANISM tooLong = {CKM_SHA256_HMAC_GENERAL, &big, sizeof big};
    EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, p11()->C_SignInit(m_session, &tooLong, handle));
    // Succeeds only if the refused C_SignInit above left no operation active on the session.
    ASSERT_EQ(CKR_OK, p11()->C_SignInit(m_session, &m, handle));
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, p11()->C_SignUpdate(m_session, d.data(), d.size()));
    // Verification recomputes a signature: a key without CKA_SIGN fails.
    Template noSign;
    noSign.Bool(CKA_SIGN, false);
    // The expected code concerns the key alone: full is a 20-byte SHA-1 MAC and could not match
    // SHA-256 in any case.
    EXPECT_EQ(CKR_KEY_FUNCTION_NOT_PERMITTED, Verify(m, Key(key, noSign), data, full));
    // Only generic secrets.
    EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT,
              p11()->C_SignInit(m_session, &m, SecretKey(CKK_AES, Bytes(16, 1))));
}

}  // namespace
}  // namespace p11_test
