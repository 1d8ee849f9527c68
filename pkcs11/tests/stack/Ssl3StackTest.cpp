// Ssl3StackTest.cpp - the SSL 3.0 mechanisms against the SSL 3.0
// constructions computed here with OpenSSL's MD5 and SHA-1: the MAC
// (single- and multi-part), the pre-master secret, the master secret and
// the key block with its objects, and the refusals.
#include "SecretKeyStackFixture.h"

namespace p11_test {
namespace {

// Recomputes SSL 3.0 MACs, master secrets and key blocks from MD5 and SHA-1 and compares them with
// what the module returns through its PKCS#11 calls. Expected values are built from the inputs or
// from key values read back out of the module, never from a stored table. In the key test the data
// runs in a chain: the generated pre-master secret is read, feeds the expected master secret, and
// the master value read back feeds the expected key block. The tests share the fixture's session
// and two fixed randoms, and each operation needs its own init call first.
Bytes Md5(const Bytes& b) { return Digest("MD5", b); }
Bytes Sha1(const Bytes& b) { return Digest("SHA1", b); }

// MD5(secret, SHA-1(salt, secret, a, b)).
Bytes ShaThenMd5(const Bytes& secret, const Bytes& a, const Bytes& b, const Bytes& salt)
{
    // The salt enters only the inner SHA-1, while the secret enters both hashes. One call yields
    // 16 bytes, so three calls make a 48-byte master secret and seven make 112 bytes of key block.
    return Md5(Concat({secret, Sha1(Concat({salt, secret, a, b}))}));
}

class Ssl3StackTest : public SecretKeyStackTest {
protected:
    // The two randoms differ on purpose for the comparisons: the master secret hashes client then
    // server, the key block server then client, and equal values would hide a swapped order.
    const Bytes clientRandom = Bytes(32, 0x11), serverRandom = Bytes(32, 0x22);
    CK_OBJECT_HANDLE GenericKey(const Bytes& value)
    {
        // Keys made here may act as a base key for C_DeriveKey. Without this attribute the length
        // checks further down would meet the refusal that the last test expects instead.
        Template t;
        t.Bool(CKA_DERIVE, true);
        return SecretKey(CKK_GENERIC_SECRET, value, t);
    }
};

TEST_F(Ssl3StackTest, MacSingleAndMultiPart)
{
    const Bytes secret(20, 0x4d), data = BytesOf("an SSL 3.0 record to be authenticated");
    const CK_OBJECT_HANDLE key = GenericKey(secret);
    struct { CK_MECHANISM_TYPE type; Bytes (*hash)(const Bytes&); size_t pad; } macs[] = {
        {CKM_SSL3_MD5_MAC, Md5, 48}, {CKM_SSL3_SHA1_MAC, Sha1, 40}};
    for (const auto& mac : macs) {
        // The padding length goes with the hash, 48 bytes for MD5 and 40 for SHA-1. The inner hash
        // covers secret, 0x36 padding and data; the outer one covers secret, 0x5c padding and the
        // inner hash.
        const Bytes inner = mac.hash(Concat({secret, Bytes(mac.pad, 0x36), data}));
        const Bytes outer = mac.hash(Concat({secret, Bytes(mac.pad, 0x5c), inner}));
        // The mechanism parameter is the wanted MAC length in bytes, so the module must return the
        // first 8 bytes of the outer hash. The mechanism holds a pointer to L, which is used again
        // by the later init calls.
        CK_ULONG L = 8;
        CK_MECHANISM m = {mac.type, &L, sizeof L};
        // The API takes non-const pointers, hence the copy of the data. The guard bytes after the
        // first 8 show whether C_Sign writes past the length it was given.
        Bytes d = data, out(8 + kGuard, kGuardByte);
        ASSERT_EQ(CKR_OK, p11()->C_SignInit(m_session, &m, key));
        CK_ULONG len = 8;
        ASSERT_EQ(CKR_OK, p11()->C_Sign(m_session, d.data(), d.size(), out.data(), &len));
        EXPECT_EQ(Hex(Bytes(outer.begin(), outer.begin() + 8)), Hex(Bytes(out.begin(), out.begin() + 8)));
        EXPECT_TRUE(GuardIntact(out, 8));
        // In parts.
        ASSERT_EQ(CKR_OK, p11()->C_SignInit(m_session, &m, key));
        // The split after 10 bytes must not change the result: the same 8 bytes are expected as
        // from the single call.
        ASSERT_EQ(CKR_OK, p11()->C_SignUpdate(m_session, d.data(), 10));
        ASSERT_EQ(CKR_OK, p11()->C_SignUpdate(m_session, d.data() + 10, d.size() - 10));
        Bytes parts(8);
        // len is both the buffer size going in and the count coming out, so it is set again before
        // the next use.
        len = 8;
        ASSERT_EQ(CKR_OK, p11()->C_SignFinal(m_session, parts.data(), &len));
        EXPECT_EQ(Hex(Bytes(outer.begin(), outer.begin() + 8)), Hex(parts));
        // Verification with the whole hash length works in parts only.
        CK_ULONG whole = mac.type == CKM_SSL3_MD5_MAC ? 16 : 20;
        CK_MECHANISM v = {mac.type, &whole, sizeof whole};
        ASSERT_EQ(CKR_OK, p11()->C_VerifyInit(m_session, &v, key));
        ASSERT_EQ(CKR_OK, p11()->C_VerifyUpdate(m_session, d.data(), d.size()));
        Bytes o = outer;
        EXPECT_EQ(CKR_OK, p11()->C_VerifyFinal(m_session, o.data(), o.size()));
        ASSERT_EQ(CKR_OK, p11()->C_VerifyInit(m_session, &v, key));
        EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, p11()->C_Verify(m_session, d.data(), d.size(), o.data(), o.size()));
        // A 7-byte MAC against L = 8: length range single-part, invalid in parts.
        ASSERT_EQ(CKR_OK, p11()->C_VerifyInit(m_session, &m, key));
        // The buffer still holds a correct MAC here, so only the length of 7 can cause the
        // refusal.
        EXPECT_EQ(CKR_SIGNATURE_LEN_RANGE, p11()->C_Verify(m_session, d.data(), d.size(), out.data(), 7));
        ASSERT_EQ(CKR_OK, p11()->C_VerifyInit(m_session, &m, key));
        ASSERT_EQ(CKR_OK, p11()->C_VerifyUpdate(m_session, d.data(), d.size()));
        EXPECT_EQ(CKR_SIGNATURE_INVALID, p11()->C_VerifyFinal(m_session, out.data(), 7));
        ASSERT_EQ(CKR_OK, p11()->C_VerifyInit(m_session, &m, key));
        // One flipped bit with the right length of 8 separates a wrong value from a wrong length.
        out[0] ^= 1;
        EXPECT_EQ(CKR_SIGNATURE_INVALID, p11()->C_Verify(m_session, d.data(), d.size(), out.data(), 8));
    }
    CK_ULONG L = 8, twelve = 12;
    CK_MECHANISM m = {CKM_SSL3_MD5_MAC, &L, sizeof L}, m12 = {CKM_SSL3_MD5_MAC, &twelve, sizeof twelve};
    // A length of 12 is refused when signing starts but accepted when verification starts, so the
    // two init calls do not share one range check.
    EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, p11()->C_SignInit(m_session, &m12, key));
    ASSERT_EQ(CKR_OK, p11()->C_VerifyInit(m_session, &m12, key));
    p11()->C_VerifyFinal(m_session, nullptr, 0);
    // A final after no update; an empty single-part signature.
    ASSERT_EQ(CKR_OK, p11()->C_SignInit(m_session, &m, key));
    Bytes out(8);
    CK_ULONG len = 8;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11()->C_SignFinal(m_session, out.data(), &len));
    ASSERT_EQ(CKR_OK, p11()->C_SignInit(m_session, &m, key));
    // This gives C_Sign a valid pointer to go with a data length of zero, so the case is about
    // empty data and not about a null pointer.
    CK_BYTE none = 0;
    EXPECT_EQ(CKR_OK, p11()->C_Sign(m_session, &none, 0, out.data(), &len));
}

TEST_F(Ssl3StackTest, PreMasterMasterAndKeyBlock)
{
    CK_VERSION version = {3, 0};
    CK_MECHANISM gen = {CKM_SSL3_PRE_MASTER_KEY_GEN, &version, sizeof version};
    CK_OBJECT_HANDLE pre = CK_INVALID_HANDLE;
    // No template is passed, so the length, CKA_DERIVE and CKA_LOCAL checked below come from the
    // mechanism itself. The first two bytes of the value must be the version from the parameter, 3
    // and 0.
    ASSERT_EQ(CKR_OK, p11()->C_GenerateKey(m_session, &gen, nullptr, 0, &pre));
    const Bytes preMaster = Attr(m_session, pre, CKA_VALUE);
    ASSERT_EQ(48u, preMaster.size());
    EXPECT_EQ(0x03, preMaster[0]);
    EXPECT_EQ(0x00, preMaster[1]);
    EXPECT_EQ(Bytes{1}, Attr(m_session, pre, CKA_DERIVE));
    EXPECT_EQ(Bytes{1}, Attr(m_session, pre, CKA_LOCAL));
    // CK_VERSION is two bytes long, so a parameter of three bytes has the wrong size even though
    // it starts with a valid version.
    CK_BYTE threeBytes[3] = {3, 0, 0};
    CK_MECHANISM badVersion = {CKM_SSL3_PRE_MASTER_KEY_GEN, threeBytes, sizeof threeBytes};
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, p11()->C_GenerateKey(m_session, &badVersion, nullptr, 0, &h));

    // The master secret.
    Bytes cr = clientRandom, sr = serverRandom;
    // The structure only points at cr, sr and version, so these must outlive each derivation that
    // uses it.
    CK_SSL3_MASTER_KEY_DERIVE_PARAMS masterParams = {{cr.data(), cr.size(), sr.data(), sr.size()}, &version};
    CK_MECHANISM derive = {CKM_SSL3_MASTER_KEY_DERIVE, &masterParams, sizeof masterParams};
    Template t;
    // CKA_VALUE_LEN is required here, as the template without it below shows. CKA_DERIVE lets the
    // master secret serve as the base key of the key block.
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).Ulong(CKA_VALUE_LEN, 48).Bool(CKA_DERIVE, true);
    CK_OBJECT_HANDLE master = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_DeriveKey(m_session, &derive, pre, t.data(), t.size(), &master));
    const Bytes expectedMaster = Concat({ShaThenMd5(preMaster, cr, sr, BytesOf("A")),
                                         ShaThenMd5(preMaster, cr, sr, BytesOf("BB")),
                                         ShaThenMd5(preMaster, cr, sr, BytesOf("CCC"))});
    const Bytes masterValue = Attr(m_session, master, CKA_VALUE);
    EXPECT_EQ(Hex(expectedMaster), Hex(masterValue));
    EXPECT_EQ(CKR_FUNCTION_FAILED, p11()->C_DeriveKey(m_session, &derive, GenericKey(Bytes(47, 1)), t.data(), t.size(), &h))
        << "a base key shorter than 48 bytes";
    Template noLength;
    noLength.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET);
    EXPECT_EQ(CKR_TEMPLATE_INCONSISTENT, p11()->C_DeriveKey(m_session, &derive, pre, noLength.data(), noLength.size(), &h));
    // This derivation returns its key through the handle pointer, so null is refused. The key and
    // MAC derivation below passes null and reports its handles in outKeys.
    EXPECT_EQ(CKR_FUNCTION_FAILED, p11()->C_DeriveKey(m_session, &derive, pre, t.data(), t.size(), nullptr));

    // Key and MAC derivation: MAC 160, key 128, IV 128, no export: 104 bytes.
    Bytes ivClient(16 + kGuard, kGuardByte), ivServer(16 + kGuard, kGuardByte);
    CK_SSL3_KEY_MAT_OUT outKeys = {0, 0, 0, 0, ivClient.data(), ivServer.data()};
    // Sizes are in bits: 160 is a 20-byte MAC secret, and 128 is a 16-byte key or IV. Two of each
    // make 2 * (20 + 16 + 16) = 104 bytes.
    CK_SSL3_KEY_MAT_PARAMS kmParams = {160, 128, 128, CK_FALSE, {cr.data(), cr.size(), sr.data(), sr.size()}, &outKeys};
    CK_MECHANISM keyAndMac = {CKM_SSL3_KEY_AND_MAC_DERIVE, &kmParams, sizeof kmParams};
    Template kt;
    // The derived keys must be readable, because their values are compared with slices of the
    // block.
    kt.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_AES).Bool(CKA_SENSITIVE, false).Bool(CKA_EXTRACTABLE, true);
    ASSERT_EQ(CKR_OK, p11()->C_DeriveKey(m_session, &keyAndMac, master, kt.data(), kt.size(), nullptr));
    Bytes block;
    // Round i hashes i + 1 copies of the letter 'A' + i, so i = 2 uses "CCC". Seven rounds of 16
    // bytes give 112, the first multiple of 16 that covers 104.
    for (int i = 0; i < 7; ++i)
        block = Concat({block, ShaThenMd5(masterValue, sr, cr, Bytes(static_cast<size_t>(i + 1), static_cast<unsigned char>('A' + i)))});
    auto part = [&](size_t at, size_t n) { return Hex(Bytes(block.begin() + static_cast<long>(at), block.begin() + static_cast<long>(at + n))); };
    // The block is cut in the order client then server for MAC secrets, keys and IVs, at offsets
    // 0, 20, 40, 56, 72 and 88.
    EXPECT_EQ(part(0, 20), Hex(Attr(m_session, outKeys.hClientMacSecret, CKA_VALUE)));
    EXPECT_EQ(part(20, 20), Hex(Attr(m_session, outKeys.hServerMacSecret, CKA_VALUE)));
    EXPECT_EQ(part(40, 16), Hex(Attr(m_session, outKeys.hClientKey, CKA_VALUE)));
    EXPECT_EQ(part(56, 16), Hex(Attr(m_session, outKeys.hServerKey, CKA_VALUE)));
    EXPECT_EQ(part(72, 16), Hex(Bytes(ivClient.begin(), ivClient.begin() + 16)));
    EXPECT_EQ(part(88, 16), Hex(Bytes(ivServer.begin(), ivServer.begin() + 16)));
    EXPECT_TRUE(GuardIntact(ivClient, 16));
    EXPECT_TRUE(GuardIntact(ivServer, 16));
    EXPECT_EQ(Bytes{1}, Attr(m_session, outKeys.hClientMacSecret, CKA_SIGN));
    EXPECT_EQ(Bytes{0}, Attr(m_session, outKeys.hClientMacSecret, CKA_ENCRYPT));
    EXPECT_EQ(Bytes{1}, Attr(m_session, outKeys.hClientKey, CKA_ENCRYPT));
    EXPECT_EQ(Bytes{0}, Attr(m_session, outKeys.hClientKey, CKA_SIGN));

    // Export with a 64-bit IV: 16-byte write keys from MD5, 8 IV bytes.
    CK_SSL3_KEY_MAT_PARAMS exportParams = {64, 40, 64, CK_TRUE, {cr.data(), cr.size(), sr.data(), sr.size()}, &outKeys};
    CK_MECHANISM exported = {CKM_SSL3_KEY_AND_MAC_DERIVE, &exportParams, sizeof exportParams};
    Template gt;
    gt.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).Bool(CKA_SENSITIVE, false).Bool(CKA_EXTRACTABLE, true);
    ASSERT_EQ(CKR_OK, p11()->C_DeriveKey(m_session, &exported, master, gt.data(), gt.size(), nullptr));
    // Two MAC secrets of 64 bits take the first 16 bytes, so the client's 40-bit key is bytes 16
    // to 20. It is then hashed with both randoms into the final 16-byte key.
    const Bytes exportKey = Bytes(block.begin() + 16, block.begin() + 21);
    EXPECT_EQ(Hex(Md5(Concat({exportKey, cr, sr}))), Hex(Attr(m_session, outKeys.hClientKey, CKA_VALUE)));
    // The export IV depends on the randoms alone and takes nothing from the key block.
    const Bytes exportIv = Md5(Concat({cr, sr}));
    EXPECT_EQ(Hex(Bytes(exportIv.begin(), exportIv.begin() + 8)), Hex(Bytes(ivClient.begin(), ivClient.begin() + 8)));

    // Refusals: a key block over 416 bytes, an export IV over 128 bits.
    CK_SSL3_KEY_MAT_PARAMS huge = {1024, 1024, 128, CK_FALSE, {cr.data(), cr.size(), sr.data(), sr.size()}, &outKeys};
    // These sizes need 2 * (128 + 128 + 16) = 544 bytes, above the limit.
    CK_MECHANISM hugeM = {CKM_SSL3_KEY_AND_MAC_DERIVE, &huge, sizeof huge};
    EXPECT_EQ(CKR_FUNCTION_FAILED, p11()->C_DeriveKey(m_session, &hugeM, master, kt.data(), kt.size(), nullptr));
    // 136 bits is 17 bytes, one more than a single MD5 result can supply.
    CK_SSL3_KEY_MAT_PARAMS wideIv = {64, 40, 136, CK_TRUE, {cr.data(), cr.size(), sr.data(), sr.size()}, &outKeys};
    CK_MECHANISM wideM = {CKM_SSL3_KEY_AND_MAC_DERIVE, &wideIv, sizeof wideIv};
    EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, p11()->C_DeriveKey(m_session, &wideM, master, gt.data(), gt.size(), nullptr));
    EXPECT_EQ(CKR_FUNCTION_FAILED, p11()->C_DeriveKey(m_session, &keyAndMac, GenericKey(Bytes(40, 2)), kt.data(), kt.size(), nullptr))
        << "a master secret shorter than 48 bytes is not filled up";
}

TEST_F(Ssl3StackTest, DerivesOnlyFromKeysThatMayDerive)
{
    // A 48-byte secret that may not derive, refused by both derivations.
    Template noDerive;
    noDerive.Bool(CKA_DERIVE, false);
    // The base has the full 48 bytes, so its length cannot be the reason for the refusal.
    const CK_OBJECT_HANDLE base = SecretKey(CKK_GENERIC_SECRET, Bytes(48, 0x5a), noDerive);
    Bytes cr = clientRandom, sr = serverRandom;
    CK_VERSION version = {3, 0};
    CK_SSL3_MASTER_KEY_DERIVE_PARAMS masterParams = {{cr.data(), cr.size(), sr.data(), sr.size()}, &version};
    Bytes ivClient(16), ivServer(16);
    CK_SSL3_KEY_MAT_OUT outKeys = {0, 0, 0, 0, ivClient.data(), ivServer.data()};
    CK_SSL3_KEY_MAT_PARAMS kmParams = {160, 128, 128, CK_FALSE, {cr.data(), cr.size(), sr.data(), sr.size()}, &outKeys};
    Template master, keys;
    master.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).Ulong(CKA_VALUE_LEN, 48);
    keys.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_AES).Bool(CKA_SENSITIVE, false)
        .Bool(CKA_EXTRACTABLE, true);
    const struct {
        CK_MECHANISM mechanism;
        Template* t;
        // The master derivation needs a handle pointer, otherwise it would fail for that reason
        // before the permission could be judged.
        bool handleOut;
    } cases[] = {
        {{CKM_SSL3_MASTER_KEY_DERIVE, &masterParams, sizeof masterParams}, &master, true},
        {{CKM_SSL3_KEY_AND_MAC_DERIVE, &kmParams, sizeof kmParams}, &keys, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mechanism.mechanism);
        CK_MECHANISM m = c.mechanism;
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        EXPECT_EQ(CKR_KEY_FUNCTION_NOT_PERMITTED,
                  p11()->C_DeriveKey(m_session, &m, base, c.t->data(), c.t->size(), c.handleOut ? &h : nullptr));
        EXPECT_EQ(CK_INVALID_HANDLE, h);
        // outKeys keeps its initial zero handles in both cases, which shows that a refused
        // derivation reports no client key.
        EXPECT_EQ(CK_INVALID_HANDLE, outKeys.hClientKey) << "no key made";
    }
}

}  // namespace
}  // namespace p11_test
