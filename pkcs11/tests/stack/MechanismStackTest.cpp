// MechanismStackTest.cpp - the mechanism list as an application sees it: the
// list and the information of each mechanism, every operation a mechanism
// announces starting (and every other refused), and the digests against
// OpenSSL with their length queries, multi-part calls and C_DigestKey.
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KeyStackFixture.h"

namespace p11_test {
namespace {

// Holds the provider's mechanism list to what it promises, calling it through p11() as an
// application does. kWholeList is the expected table: the first test compares it row by row with
// the provider's answers, and the second lets each row's flags decide which operations must
// complete and which must be refused. EveryListedFlagStarts walks the provider's own list instead,
// taking a key from WalkKeys and a parameter from WalkParameter and passing both to StartAndEnd.
// The remaining tests cover digests: values, length queries, parts, keys as input and the state
// left after a bad argument.
struct Announced {
    CK_MECHANISM_TYPE type;
    CK_ULONG min, max;
    CK_FLAGS flags;
};
// The two raw RSA rows share this set. It is the one constant here with both recovery flags, so
// these rows take the test below through signing with recovery and back.
constexpr CK_FLAGS kRsaBlockFlags = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_SIGN_RECOVER | CKF_VERIFY |
                                    CKF_VERIFY_RECOVER | CKF_WRAP | CKF_UNWRAP;
// CKF_HW is left out on purpose: the DES, AES and DES3 rows add it, the SMS4 rows use the set as
// it is.
constexpr CK_FLAGS kBlockFlags = CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP;
// Equal in value to kHashSignFlags; this one serves the HMAC and SSL 3.0 MAC rows, the other the
// RSA signatures with a hash, so either group can change alone.
constexpr CK_FLAGS kMacFlags = CKF_HW | CKF_SIGN | CKF_VERIFY;
constexpr CK_FLAGS kHashSignFlags = CKF_HW | CKF_SIGN | CKF_VERIFY;
// The whole list, in the order it is handed out: the order of the
// provider's mechanism table, without the rows that do not run here (the
// vendor types 0x80000001-0x80000004 and 0x80000101-0x80000104, EC and SM2
// key-pair generation).
const Announced kWholeList[] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 2048, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {CKM_DES_KEY_GEN, 0, 0, CKF_HW | CKF_GENERATE},
    {CKM_AES_KEY_GEN, 0, 0, CKF_HW | CKF_GENERATE},
    {CKM_SMS4_KEY_GEN, 0, 0, CKF_GENERATE},
    {CKM_DES2_KEY_GEN, 0, 0, CKF_HW | CKF_GENERATE},
    {CKM_DES3_KEY_GEN, 0, 0, CKF_HW | CKF_GENERATE},
    {CKM_RSA_PKCS, 1024, 2048, kRsaBlockFlags},
    {CKM_RSA_X_509, 1024, 2048, kRsaBlockFlags},
    {CKM_ECDSA, 192, 384, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_ECDSA_SHA1, 192, 384, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_MD2_RSA_PKCS, 512, 2048, kHashSignFlags},
    {CKM_MD5_RSA_PKCS, 512, 2048, kHashSignFlags},
    {CKM_SHA1_RSA_PKCS, 512, 2048, kHashSignFlags},
    {CKM_SHA256_RSA_PKCS, 512, 2048, kHashSignFlags},
    {CKM_SHA384_RSA_PKCS, 512, 2048, kHashSignFlags},
    {CKM_SHA512_RSA_PKCS, 512, 2048, kHashSignFlags},
    {CKM_DES_ECB, 0, 0, CKF_HW | kBlockFlags},
    {CKM_DES_CBC, 0, 0, CKF_HW | kBlockFlags},
    {CKM_DES_CBC_PAD, 0, 0, CKF_HW | kBlockFlags},
    {CKM_AES_ECB, 0, 0, CKF_HW | kBlockFlags},
    {CKM_AES_CBC, 0, 0, CKF_HW | kBlockFlags},
    {CKM_AES_CBC_PAD, 0, 0, CKF_HW | kBlockFlags},
    {CKM_DES3_ECB, 0, 0, CKF_HW | kBlockFlags},
    {CKM_DES3_CBC, 0, 0, CKF_HW | kBlockFlags},
    {CKM_DES3_CBC_PAD, 0, 0, CKF_HW | kBlockFlags},
    {CKM_SMS4_ECB, 0, 0, kBlockFlags},
    {CKM_SMS4_CBC, 0, 0, kBlockFlags},
    {CKM_SMS4_CBC_PAD, 0, 0, kBlockFlags},
    {CKM_SHA_1, 0, 0, CKF_HW | CKF_DIGEST},
    {CKM_SHA_1_HMAC, 0, 0, kMacFlags},
    {CKM_SHA_1_HMAC_GENERAL, 0, 0, kMacFlags},
    {CKM_SHA256, 0, 0, CKF_HW | CKF_DIGEST},
    {CKM_SHA256_HMAC, 0, 0, kMacFlags},
    {CKM_SHA256_HMAC_GENERAL, 0, 0, kMacFlags},
    {CKM_SHA384, 0, 0, CKF_HW | CKF_DIGEST},
    {CKM_SHA384_HMAC, 0, 0, kMacFlags},
    {CKM_SHA384_HMAC_GENERAL, 0, 0, kMacFlags},
    {CKM_SHA512, 0, 0, CKF_HW | CKF_DIGEST},
    {CKM_SHA512_HMAC, 0, 0, kMacFlags},
    {CKM_SHA512_HMAC_GENERAL, 0, 0, kMacFlags},
    {CKM_MD2, 0, 0, CKF_HW | CKF_DIGEST},
    {CKM_MD2_HMAC, 0, 0, kMacFlags},
    {CKM_MD2_HMAC_GENERAL, 0, 0, kMacFlags},
    {CKM_MD5, 0, 0, CKF_HW | CKF_DIGEST},
    {CKM_MD5_HMAC, 0, 0, kMacFlags},
    {CKM_MD5_HMAC_GENERAL, 0, 0, kMacFlags},
    {CKM_SSL3_PRE_MASTER_KEY_GEN, 48, 48, CKF_HW | CKF_GENERATE},
    {CKM_SSL3_MASTER_KEY_DERIVE, 48, 48, CKF_HW | CKF_DERIVE},
    {CKM_SSL3_KEY_AND_MAC_DERIVE, 48, 48, CKF_HW | CKF_DERIVE},
    {CKM_SSL3_MD5_MAC, 384, 384, kMacFlags},
    {CKM_SSL3_SHA1_MAC, 384, 384, kMacFlags},
    {CKM_SM2, 256, 256, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_SIGN_RECOVER | CKF_VERIFY | CKF_WRAP},
    {CKM_SM2_ENCRYPT, 256, 256, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP},
    {CKM_SM2_VERIFY, 256, 256, CKF_HW | CKF_VERIFY},
    {CKM_SM3_SM2_SIGN, 256, 256, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_SM3_SM2, 256, 256, CKF_HW | CKF_SIGN | CKF_VERIFY},
};

// The mechanisms of RSA and SM2 keys, whose operations run to their end here.
bool OnRsaOrSm2Keys(CK_MECHANISM_TYPE type)
{
    // SM2 types answer false here; OnSm2Keys covers them, and callers ask both. The plain digests
    // are in the set although they use no key, which is what brings them into
    // EveryAnnouncedOperationRunsAndNoOther.
    switch (type) {
    case CKM_RSA_PKCS_KEY_PAIR_GEN: case CKM_RSA_PKCS: case CKM_RSA_X_509: case CKM_MD2_RSA_PKCS:
    case CKM_MD5_RSA_PKCS: case CKM_SHA1_RSA_PKCS: case CKM_SHA256_RSA_PKCS: case CKM_SHA384_RSA_PKCS:
    case CKM_SHA512_RSA_PKCS: case CKM_SHA_1: case CKM_SHA256: case CKM_SHA384: case CKM_SHA512: case CKM_MD2:
    case CKM_MD5:
        return true;
    default:
        return false;
    }
}
bool OnSm2Keys(CK_MECHANISM_TYPE type)
{
    // Besides the choice of key, this decides the input length in the tests below: 32 bytes for
    // these types.
    return type == CKM_SM2 || type == CKM_SM2_ENCRYPT || type == CKM_SM2_VERIFY || type == CKM_SM3_SM2_SIGN ||
           type == CKM_SM3_SM2;
}

using MechanismStackTest = KeyStackTest;

// Asks for the list three ways (count alone, buffer one short, buffer that fits), then checks
// order, key sizes and flags against kWholeList, and last that mechanisms outside the list are
// refused.
TEST_F(MechanismStackTest, TheListAndTheInformationOfEachMechanism)
{
    const std::vector<Announced> list(std::begin(kWholeList), std::end(kWholeList));
    const CK_ULONG kListed = list.size();
    CK_ULONG count = 0;
    ASSERT_EQ(CKR_OK, p11()->C_GetMechanismList(1, nullptr, &count));
    ASSERT_EQ(kListed, count);
    std::vector<CK_MECHANISM_TYPE> types(count);
    // One entry short: the table has 56 rows, so 55 are offered. The refusal must also put the
    // needed 56 back into count, and the call for slot 3 below relies on that value.
    count = kListed - 1;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11()->C_GetMechanismList(1, types.data(), &count));
    EXPECT_EQ(kListed, count);
    ASSERT_EQ(CKR_OK, p11()->C_GetMechanismList(3, types.data(), &count)) << "every slot, with or without a key";
    for (CK_ULONG i = 0; i < kListed; ++i) {
        // The position counts too: the same mechanisms in another order fail here.
        EXPECT_EQ(list[i].type, types[i]) << i;
        CK_MECHANISM_INFO info{};
        ASSERT_EQ(CKR_OK, p11()->C_GetMechanismInfo(1, list[i].type, &info)) << std::hex << list[i].type;
        EXPECT_EQ(list[i].min, info.ulMinKeySize) << std::hex << list[i].type;
        EXPECT_EQ(list[i].max, info.ulMaxKeySize) << std::hex << list[i].type;
        EXPECT_EQ(list[i].flags, info.flags) << std::hex << list[i].type;
    }
    const CK_SESSION_HANDLE session = Open(1);
    for (CK_MECHANISM_TYPE absent : {CKM_SHA224, CKM_AES_CTR, CKM_SM2_KEY_PAIR_GEN, CKM_SM2_SIGN, CKM_ECDH1_DERIVE}) {
        CK_MECHANISM_INFO info{};
        EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_GetMechanismInfo(1, absent, &info)) << std::hex << absent;
        CK_MECHANISM m = {absent, nullptr, 0};
        // Mechanisms that are no digests go through C_DigestInit as well; the answer wanted is
        // about the mechanism being absent, whatever the operation.
        EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_DigestInit(session, &m)) << std::hex << absent;
        // This test opened no session with that handle, so an answer about the session would show
        // that the handle was looked up before the mechanism.
        EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_SignInit(0x7FFFFFF0, &m, 1)) << "before the session lookup";
    }
}

// Listed means it runs: every operation an RSA-key or SM2 mechanism
// announces starts and completes, every other one is refused at its start
// (wrapping runs in WrapStackTest).
TEST_F(MechanismStackTest, EveryAnnouncedOperationRunsAndNoOther)
{
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    Pkey sm2Public;
    // Comes before the RSA pair because this call fills in the session that GenerateOrFail and all
    // later calls use.
    const KeyPair sm2 = Sm2OnKey("mechanisms-sm2", false, &session, &sm2Public);
    const KeyPair rsa = GenerateOrFail(session, 1024, "mechanisms", "M1");
    // One output buffer for all operations. Each call overwrites len with the length it wrote, so
    // len goes back to out.size() before the next output, and results needed later are copied out.
    Bytes out(1024);
    for (const Announced& row : kWholeList) {
        // Rows for symmetric keys, EC, HMAC and SSL 3.0 are passed over here;
        // EveryListedFlagStarts at least starts them.
        if (!OnRsaOrSm2Keys(row.type) && !OnSm2Keys(row.type)) continue;
        CK_MECHANISM m = {row.type, nullptr, 0};
        const std::string name = "mechanism 0x" + std::to_string(row.type);
        const KeyPair& pair = OnSm2Keys(row.type) ? sm2 : rsa;
        // SM2's digest forms take 32 bytes.
        Bytes data = OnSm2Keys(row.type) ? Bytes(32, 0x33) : BytesOf("twenty bytes of data");
        CK_ULONG len = out.size();
        // Signing and verification (a mechanism that only verifies checks a
        // signature of CKM_SM2, which signs the same form).
        Bytes signature;
        // CKM_SM2_VERIFY is the one row that verifies without signing. Its signature has to exist
        // before the verification below, and len is set back afterwards because C_Sign cut it down
        // to the signature's length.
        if (!(row.flags & CKF_SIGN) && (row.flags & CKF_VERIFY)) {
            CK_MECHANISM twin = {CKM_SM2, nullptr, 0};
            ASSERT_EQ(CKR_OK, p11()->C_SignInit(session, &twin, pair.privateKey)) << name;
            ASSERT_EQ(CKR_OK, p11()->C_Sign(session, Data(data), data.size(), out.data(), &len)) << name;
            signature.assign(out.begin(), out.begin() + static_cast<long>(len));
            len = out.size();
        }
        // Signing runs ahead of verification since the signature made here is what C_Verify
        // checks.
        if (row.flags & CKF_SIGN) {
            ASSERT_EQ(CKR_OK, p11()->C_SignInit(session, &m, pair.privateKey)) << name;
            ASSERT_EQ(CKR_OK, p11()->C_Sign(session, Data(data), data.size(), out.data(), &len)) << name;
            signature.assign(out.begin(), out.begin() + static_cast<long>(len));
        } else {
            // A refused start must leave nothing running: the same session goes straight on to the
            // next operation.
            EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_SignInit(session, &m, pair.privateKey)) << name;
        }
        if (row.flags & CKF_VERIFY) {
            ASSERT_EQ(CKR_OK, p11()->C_VerifyInit(session, &m, pair.publicKey)) << name;
            EXPECT_EQ(CKR_OK, p11()->C_Verify(session, Data(data), data.size(), Data(signature), signature.size()))
                << name;
        } else {
            EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_VerifyInit(session, &m, pair.publicKey)) << name;
        }
        len = out.size();
        Bytes recovered;
        // The result is copied to recovered, because out becomes the output buffer of
        // C_VerifyRecover. CKM_SM2 announces this flag without CKF_VERIFY_RECOVER, so its
        // recovered bytes go unread and the next block expects a refusal.
        if (row.flags & CKF_SIGN_RECOVER) {
            ASSERT_EQ(CKR_OK, p11()->C_SignRecoverInit(session, &m, pair.privateKey)) << name;
            ASSERT_EQ(CKR_OK, p11()->C_SignRecover(session, Data(data), data.size(), out.data(), &len)) << name;
            recovered.assign(out.begin(), out.begin() + static_cast<long>(len));
        } else {
            EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_SignRecoverInit(session, &m, pair.privateKey)) << name;
        }
        if (row.flags & CKF_VERIFY_RECOVER) {
            len = out.size();
            ASSERT_EQ(CKR_OK, p11()->C_VerifyRecoverInit(session, &m, pair.publicKey)) << name;
            // The return code is what counts here; the recovered bytes are not compared with data.
            ASSERT_EQ(CKR_OK, p11()->C_VerifyRecover(session, Data(recovered), recovered.size(), out.data(), &len))
                << name;
        } else {
            EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_VerifyRecoverInit(session, &m, pair.publicKey)) << name;
        }
        // Encryption and decryption.
        len = out.size();
        Bytes ciphertext;
        // Encryption takes the public key and leaves the ciphertext that the decryption below
        // needs, so the two blocks cannot change places.
        if (row.flags & CKF_ENCRYPT) {
            ASSERT_EQ(CKR_OK, p11()->C_EncryptInit(session, &m, pair.publicKey)) << name;
            ASSERT_EQ(CKR_OK, p11()->C_Encrypt(session, Data(data), data.size(), out.data(), &len)) << name;
            ciphertext.assign(out.begin(), out.begin() + static_cast<long>(len));
        } else {
            EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_EncryptInit(session, &m, pair.publicKey)) << name;
        }
        if (row.flags & CKF_DECRYPT) {
            len = out.size();
            ASSERT_EQ(CKR_OK, p11()->C_DecryptInit(session, &m, pair.privateKey)) << name;
            ASSERT_EQ(CKR_OK, p11()->C_Decrypt(session, Data(ciphertext), ciphertext.size(), out.data(), &len)) << name;
            // Compares the tail of the output, since CKM_RSA_X_509 gives back the whole block with
            // zeros in front. With RSA-1024 and 20 bytes of data len is 128 and bytes 108 to 127
            // are compared; CKM_RSA_PKCS strips its padding, so len is 20 and the comparison
            // starts at 0.
            EXPECT_EQ(data, Bytes(out.begin() + static_cast<long>(len - data.size()), out.begin() + static_cast<long>(len)))
                << name;
        } else {
            EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_DecryptInit(session, &m, pair.privateKey)) << name;
        }
        // Digests.
        if (row.flags & CKF_DIGEST) {
            len = out.size();
            ASSERT_EQ(CKR_OK, p11()->C_DigestInit(session, &m)) << name;
            EXPECT_EQ(CKR_OK, p11()->C_Digest(session, Data(data), data.size(), out.data(), &len)) << name;
        } else {
            EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_DigestInit(session, &m)) << name;
        }
        // Key-pair generation (a signature pair: the exchange pair above stays).
        Template pub, priv;
        // The exponent is 65537. The explicit length 3 is needed because the middle byte is zero
        // and would end a C string after one byte.
        pub.Ulong(CKA_MODULUS_BITS, 1024).Bytes(CKA_PUBLIC_EXPONENT, std::string("\x01\x00\x01", 3));
        priv.Bytes(CKA_LABEL, "generated " + name).Bool(CKA_DECRYPT, false);
        KeyPair made;
        // Called for each row with the same well-formed templates, so a refusal is about the
        // mechanism and not about an attribute. CKM_RSA_PKCS_KEY_PAIR_GEN is the row that makes a
        // pair.
        const CK_RV generated = p11()->C_GenerateKeyPair(session, &m, pub.data(), pub.size(), priv.data(), priv.size(),
                                                         &made.publicKey, &made.privateKey);
        EXPECT_EQ((row.flags & CKF_GENERATE_KEY_PAIR) ? CKR_OK : CKR_MECHANISM_INVALID, generated) << name;
    }
}

// The keys the walk below starts its operations with: the key's own RSA and
// SM2 pairs, an application's EC key objects and secret keys of each type.
struct WalkKeys {
    // publicKey is the side that encrypts, verifies and wraps, privateKey the side that decrypts,
    // signs and unwraps; StartAndEnd picks by that rule.
    KeyPair rsa, sm2, ec;
    CK_OBJECT_HANDLE des = 0, des3 = 0, aes = 0, sm4 = 0, generic = 0;
    CK_OBJECT_HANDLE target = 0;  // a key to wrap

    // The key pair (public or encrypting side first) of a mechanism.
    KeyPair For(CK_MECHANISM_TYPE type) const
    {
        // A secret key fills both sides with one handle, so StartAndEnd need not know whether a
        // mechanism is symmetric.
        auto both = [](CK_OBJECT_HANDLE h) { return KeyPair{h, h}; };
        switch (type) {
        case CKM_DES_ECB: case CKM_DES_CBC: case CKM_DES_CBC_PAD: return both(des);
        case CKM_DES3_ECB: case CKM_DES3_CBC: case CKM_DES3_CBC_PAD: return both(des3);
        case CKM_AES_ECB: case CKM_AES_CBC: case CKM_AES_CBC_PAD: return both(aes);
        case CKM_SMS4_ECB: case CKM_SMS4_CBC: case CKM_SMS4_CBC_PAD: return both(sm4);
        case CKM_ECDSA: case CKM_ECDSA_SHA1: return ec;
        default: break;
        }
        // The two sets share no type, so the order of these checks does not matter. A digest gets
        // the RSA pair here, and its start ignores it.
        if (OnSm2Keys(type)) return sm2;
        if (OnRsaOrSm2Keys(type)) return rsa;
        // The secret-key generation types end up here too; C_GenerateKey takes no key, so the
        // handle is not used.
        return both(generic);  // HMAC, SSL 3.0
    }
};

// Makes a key that permits each use the walk may ask for. Without CKA_TOKEN it is a session object
// by the PKCS#11 default, and extractable and not sensitive, so that it can also serve as the key
// to be wrapped.
CK_OBJECT_HANDLE SecretKey(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, CK_KEY_TYPE type, size_t length)
{
    Template t;
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, type).Bytes(CKA_VALUE, std::string(length, '\x4B'))
        .Bool(CKA_ENCRYPT, true).Bool(CKA_DECRYPT, true).Bool(CKA_WRAP, true).Bool(CKA_UNWRAP, true)
        .Bool(CKA_SIGN, true).Bool(CKA_VERIFY, true).Bool(CKA_DERIVE, true).Bool(CKA_EXTRACTABLE, true)
        .Bool(CKA_SENSITIVE, false);
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    // EXPECT and not ASSERT, as gtest's ASSERT macros return without a value and do not compile in
    // a function that returns one. On failure the caller gets the handle as the call left it.
    EXPECT_EQ(CKR_OK, p11->C_CreateObject(session, t.data(), t.size(), &h)) << "secret key of type " << type;
    return h;
}

// The parameter each mechanism's start takes, kept alive for the call.
struct WalkParameter {
    Bytes iv;
    // The MAC length in bytes asked of the HMAC_GENERAL and SSL 3.0 MAC mechanisms, shorter than
    // any of their full digests.
    CK_MAC_GENERAL_PARAMS macLength = 8;
    CK_VERSION version = {3, 0};
    // SSL 3.0 randoms are 32 bytes each; the lengths given in RandomInfo below must match these
    // buffers.
    Bytes clientRandom = Bytes(32, 0x01), serverRandom = Bytes(32, 0x02);
    CK_SSL3_MASTER_KEY_DERIVE_PARAMS master{};
    // Each must hold the IV size asked for in Of: 128 bits are 16 bytes.
    Bytes ivClient = Bytes(16), ivServer = Bytes(16);
    CK_SSL3_KEY_MAT_OUT material{};
    CK_SSL3_KEY_MAT_PARAMS keys{};

    // The mechanism returned points into this object's own members, so the object has to outlive
    // the call that uses it, and must not be copied or moved in between. The test makes a new one
    // for each start.
    CK_MECHANISM Of(CK_MECHANISM_TYPE type)
    {
        switch (type) {
        case CKM_DES_CBC: case CKM_DES_CBC_PAD: case CKM_DES3_CBC: case CKM_DES3_CBC_PAD:
            // A CBC IV is one cipher block: 8 bytes for DES and DES3, 16 for AES and SMS4 in the
            // next case.
            iv.assign(8, 0x11);
            return {type, iv.data(), iv.size()};
        case CKM_AES_CBC: case CKM_AES_CBC_PAD: case CKM_SMS4_CBC: case CKM_SMS4_CBC_PAD:
            iv.assign(16, 0x11);
            return {type, iv.data(), iv.size()};
        case CKM_SHA_1_HMAC_GENERAL: case CKM_SHA256_HMAC_GENERAL: case CKM_SHA384_HMAC_GENERAL:
        case CKM_SHA512_HMAC_GENERAL: case CKM_MD2_HMAC_GENERAL: case CKM_MD5_HMAC_GENERAL: case CKM_SSL3_MD5_MAC:
        case CKM_SSL3_SHA1_MAC:
            return {type, &macLength, sizeof macLength};
        case CKM_SSL3_PRE_MASTER_KEY_GEN:
            return {type, &version, sizeof version};
        case CKM_SSL3_MASTER_KEY_DERIVE:
            master.RandomInfo = {clientRandom.data(), 32, serverRandom.data(), 32};
            // For this derivation the version is an output: the provider writes the one it finds
            // in the pre-master secret, so the pointer must lead to writable memory.
            master.pVersion = &version;
            return {type, &master, sizeof master};
        case CKM_SSL3_KEY_AND_MAC_DERIVE:
            // The derivation writes the IVs through these pointers, and the key handles into
            // material itself; both have to be in place before the call.
            material.pIVClient = ivClient.data();
            material.pIVServer = ivServer.data();
            // Sizes are in bits. Two sides with a 16-byte MAC secret, a 16-byte key and a 16-byte
            // IV each come to 2 * 48 = 96 bytes of key material.
            keys.ulMacSizeInBits = 128;
            keys.ulKeySizeInBits = 128;
            keys.ulIVSizeInBits = 128;
            keys.RandomInfo = {clientRandom.data(), 32, serverRandom.data(), 32};
            keys.pReturnedKeyMaterial = &material;
            return {type, &keys, sizeof keys};
        default:
            // Mechanisms without a parameter get a null pointer and length 0;
            // DigestsAgainstOpenSsl shows that a digest refuses a stray parameter.
            return {type, nullptr, 0};
        }
    }
};

// Starts the operation of one flag and ends it again; the start's answer.
CK_RV StartAndEnd(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, CK_FLAGS flag, CK_MECHANISM* m,
                  const WalkKeys& keys)
{
    const KeyPair pair = keys.For(m->mechanism);
    // in is read by the recovery signature alone. out is large so that no final call below answers
    // CKR_BUFFER_TOO_SMALL, which would leave the operation running and block the next start in
    // this session.
    Bytes in(OnSm2Keys(m->mechanism) ? 32 : 16, 0x21), out(4096);
    CK_ULONG len = out.size();
    CK_RV rv = CKR_OK;
    switch (flag) {
    case CKF_ENCRYPT:
        // The final call is there to end the operation, and its answer is dropped: no data was
        // given, so a mechanism may well object to finishing. rv keeps the answer of the start.
        // The cases for decryption, signing, verification and digests follow the same pattern.
        if ((rv = p11->C_EncryptInit(session, m, pair.publicKey)) == CKR_OK) p11->C_EncryptFinal(session, out.data(), &len);
        return rv;
    case CKF_DECRYPT:
        if ((rv = p11->C_DecryptInit(session, m, pair.privateKey)) == CKR_OK) p11->C_DecryptFinal(session, out.data(), &len);
        return rv;
    case CKF_SIGN:
        if ((rv = p11->C_SignInit(session, m, pair.privateKey)) == CKR_OK) p11->C_SignFinal(session, out.data(), &len);
        return rv;
    case CKF_VERIFY:
        // These 64 bytes are no signature of anything, so the verification may fail; that does not
        // count, as its start has already answered.
        if ((rv = p11->C_VerifyInit(session, m, pair.publicKey)) == CKR_OK) p11->C_VerifyFinal(session, out.data(), 64);
        return rv;
    // A recovery has no multi-part form: its one call is where it runs.
    case CKF_SIGN_RECOVER:
        if ((rv = p11->C_SignRecoverInit(session, m, pair.privateKey)) != CKR_OK) return rv;
        return p11->C_SignRecover(session, in.data(), in.size(), out.data(), &len);
    case CKF_VERIFY_RECOVER:
        if ((rv = p11->C_VerifyRecoverInit(session, m, pair.publicKey)) != CKR_OK) return rv;
        // 128 bytes is the length of an RSA-1024 signature, the size of the walk's RSA pair. The
        // content is not a real one, which is why the test accepts other errors for this flag.
        return p11->C_VerifyRecover(session, out.data(), 128, out.data(), &len);
    case CKF_DIGEST:
        if ((rv = p11->C_DigestInit(session, m)) == CKR_OK) p11->C_DigestFinal(session, out.data(), &len);
        return rv;
    case CKF_GENERATE: {
        Template t;
        t.Bool(CKA_TOKEN, false);
        // AES has several key lengths, so the template must name one; the other generated types
        // have a fixed length and get no such attribute.
        if (m->mechanism == CKM_AES_KEY_GEN) t.Ulong(CKA_VALUE_LEN, 16);
        CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
        return p11->C_GenerateKey(session, m, t.data(), t.size(), &made);
    }
    case CKF_GENERATE_KEY_PAIR: {
        // The pair each key-pair mechanism makes: RSA-1024, EC on P-256.
        Template pub, priv;
        pub.Ulong(CKA_MODULUS_BITS, m->mechanism == CKM_EC_KEY_PAIR_GEN ? 256 : 1024);
        if (m->mechanism == CKM_EC_KEY_PAIR_GEN)
            pub.Bytes(CKA_EC_PARAMS, std::string("\x06\x08\x2A\x86\x48\xCE\x3D\x03\x01\x07", 10));
        else
            pub.Bytes(CKA_PUBLIC_EXPONENT, std::string("\x01\x00\x01", 3));
        priv.Bytes(CKA_LABEL, "walked pair").Bool(CKA_DECRYPT, false);
        KeyPair made;
        return p11->C_GenerateKeyPair(session, m, pub.data(), pub.size(), priv.data(), priv.size(), &made.publicKey,
                                      &made.privateKey);
    }
    case CKF_WRAP:
        // The null output makes this a length query: the provider has to accept mechanism,
        // wrapping key and target, but writes no wrapped key. pair.publicKey is the wrapping key
        // and keys.target the key wrapped.
        return p11->C_WrapKey(session, m, pair.publicKey, keys.target, nullptr, &len);
    case CKF_UNWRAP: {
        Template t;
        t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_AES).Ulong(CKA_VALUE_LEN, 16)
            .Bool(CKA_TOKEN, false);
        CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
        // out holds no wrapped key, so the provider may refuse the content. What the test rules
        // out is an answer that mechanism, parameter or function is missing.
        return p11->C_UnwrapKey(session, m, pair.privateKey, out.data(), 128, t.data(), t.size(), &made);
    }
    case CKF_DERIVE: {
        Template t;
        t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).Bool(CKA_TOKEN, false);
        CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
        // The base key is the 48-byte generic secret, the length of an SSL 3.0 pre-master or
        // master secret. For CKM_SSL3_KEY_AND_MAC_DERIVE the resulting handles come back through
        // the parameter, not through made.
        return p11->C_DeriveKey(session, m, keys.generic, t.data(), t.size(), &made);
    }
    default:
        // CKR_GENERAL_ERROR alone would pass the test's checks for most flags, so a flag without a
        // case is reported as a failure here.
        ADD_FAILURE() << "flag 0x" << std::hex << flag << " of mechanism 0x" << m->mechanism << " has no start here";
        return CKR_GENERAL_ERROR;
    }
}

// Whatever the list hands out runs: each operation a listed mechanism's
// flags announce starts with a suitable key, never answering that the
// mechanism, its parameter or the function is not there; a generation makes
// its key or pair and a signature with recovery is made.
TEST_F(MechanismStackTest, EveryListedFlagStarts)
{
    WalkKeys keys;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    Pkey sm2Public;
    // Opens the session used by everything below, so it has to come first.
    keys.sm2 = Sm2OnKey("walk-sm2", false, &session, &sm2Public);
    keys.rsa = GenerateOrFail(session, 1024, "walk", "W1");
    Template ecPub, ecPriv;
    const std::string p256("\x06\x08\x2A\x86\x48\xCE\x3D\x03\x01\x07", 10);
    // 67 bytes is the length of an uncompressed P-256 point in its DER wrapping: 2 + 1 + 32 + 32.
    // The private value below is 32 bytes, the size of a P-256 scalar.
    ecPub.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_EC).Bool(CKA_VERIFY, true)
        .Bytes(CKA_EC_PARAMS, p256).Bytes(CKA_EC_POINT, std::string(67, '\x04'));
    ecPriv.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_EC).Bool(CKA_SIGN, true)
        .Bytes(CKA_EC_PARAMS, p256).Bytes(CKA_VALUE, std::string(32, '\x11'));
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(session, ecPub.data(), ecPub.size(), &keys.ec.publicKey));
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(session, ecPriv.data(), ecPriv.size(), &keys.ec.privateKey));
    keys.des = SecretKey(p11(), session, CKK_DES, 8);
    keys.des3 = SecretKey(p11(), session, CKK_DES3, 24);
    keys.aes = SecretKey(p11(), session, CKK_AES, 16);
    keys.sm4 = SecretKey(p11(), session, CKK_SMS4, 16);
    // One generic secret serves HMAC, the SSL 3.0 MACs and both derivations; the derivations fix
    // its length at 48.
    keys.generic = SecretKey(p11(), session, CKK_GENERIC_SECRET, 48);
    keys.target = SecretKey(p11(), session, CKK_AES, 16);

    CK_ULONG count = 0;
    // The list comes from the provider and not from kWholeList, so a mechanism added there is
    // walked without a change here, unless it needs its own key, parameter or flag case.
    ASSERT_EQ(CKR_OK, p11()->C_GetMechanismList(1, nullptr, &count));
    std::vector<CK_MECHANISM_TYPE> types(count);
    ASSERT_EQ(CKR_OK, p11()->C_GetMechanismList(1, types.data(), &count));
    for (CK_MECHANISM_TYPE type : types) {
        CK_MECHANISM_INFO info{};
        ASSERT_EQ(CKR_OK, p11()->C_GetMechanismInfo(1, type, &info));
        // Goes through the twelve operation bits from 0x100 to 0x80000, one shift at a time.
        // CKF_HW is 0x1 and lies below the range, so it is never taken for an operation.
        for (CK_FLAGS flag = CKF_ENCRYPT; flag <= CKF_DERIVE; flag <<= 1) {
            if (!(info.flags & flag)) continue;
            WalkParameter parameter;
            CK_MECHANISM m = parameter.Of(type);
            const CK_RV rv = StartAndEnd(p11(), session, flag, &m, keys);
            std::ostringstream what;
            what << "mechanism 0x" << std::hex << type << ", flag 0x" << flag << ": 0x" << rv;
            // These three have all they need for a full result, so CKR_OK is demanded. The rest
            // are checked just for the three answers that would contradict the list, as their
            // input may be refused for its content.
            if (flag == CKF_GENERATE || flag == CKF_GENERATE_KEY_PAIR || flag == CKF_SIGN_RECOVER) {
                EXPECT_EQ(CKR_OK, rv) << what.str() << " (a key, a pair, a signature made)";
                continue;
            }
            EXPECT_NE(CKR_MECHANISM_INVALID, rv) << what.str();
            EXPECT_NE(CKR_FUNCTION_NOT_SUPPORTED, rv) << what.str();
            EXPECT_NE(CKR_MECHANISM_PARAM_INVALID, rv) << what.str();
        }
    }
}

// Each digest is computed in one call and in two parts, and both must equal the expected value; on
// the way the length query and the short buffer must leave the operation running.
TEST_F(MechanismStackTest, DigestsAgainstOpenSsl)
{
    const CK_SESSION_HANDLE session = Open(1);
    const struct {
        CK_MECHANISM_TYPE type;
        const char* name;
        CK_ULONG size;
    } digests[] = {{CKM_SHA_1, "SHA1", 20},     {CKM_SHA256, "SHA256", 32}, {CKM_SHA384, "SHA384", 48},
                   {CKM_SHA512, "SHA512", 64}, {CKM_MD5, "MD5", 16},       {CKM_MD2, "MD2", 16}};
    // Nothing, less than a block, and many blocks with a rest: 3000 bytes are 46 blocks of 64 and
    // 56 bytes more.
    const Bytes inputs[] = {Bytes(), BytesOf("abc"), Bytes(3000, 0x61)};
    for (const auto& d : digests) {
        CK_MECHANISM m = {d.type, nullptr, 0};
        for (const Bytes& input : inputs) {
            Bytes expected = Digest(d.name, input);
            if (d.type == CKM_MD2) {
                // RFC 1319's vectors (OpenSSL 3 has no MD2).
                if (input.size() > 3) continue;
                // Vectors are at hand for the empty input and "abc" alone, so the 3000-byte input
                // is skipped for MD2, and the value taken from Digest above is replaced.
                expected = input.empty() ? Bytes{0x83, 0x50, 0xe5, 0xa3, 0xe2, 0x4c, 0x15, 0x3d,
                                                 0xf2, 0x27, 0x5c, 0x9f, 0x80, 0x69, 0x27, 0x73}
                                         : Bytes{0xda, 0x85, 0x3b, 0x0d, 0x3f, 0x88, 0xd9, 0x9b,
                                                 0x30, 0x28, 0x3a, 0x69, 0xe6, 0xde, 0xd6, 0xbb};
            }
            Bytes single(d.size);
            CK_ULONG len = 0;
            Bytes copy = input;
            // data() of an empty vector may be null. A real byte keeps the pointer valid with
            // length 0; the null pointer with length 0 has its turn in C_DigestUpdate below.
            CK_BYTE empty = 0;
            CK_BYTE_PTR in = copy.empty() ? &empty : copy.data();
            // One start serves three C_Digest calls. Neither the query nor the short buffer may
            // end the digest, or the third call would find none running.
            ASSERT_EQ(CKR_OK, p11()->C_DigestInit(session, &m)) << d.name;
            ASSERT_EQ(CKR_OK, p11()->C_Digest(session, in, copy.size(), nullptr, &len)) << d.name;
            EXPECT_EQ(d.size, len) << "a length query, the operation still running";
            // One byte short, for SHA-256 31 instead of 32; the refusal must report the full size
            // in len.
            len = d.size - 1;
            EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11()->C_Digest(session, in, copy.size(), single.data(), &len));
            EXPECT_EQ(d.size, len);
            len = d.size;
            ASSERT_EQ(CKR_OK, p11()->C_Digest(session, in, copy.size(), single.data(), &len)) << d.name;
            EXPECT_EQ(expected, single) << d.name << " of " << input.size() << " bytes";

            // In parts, the same digest.
            ASSERT_EQ(CKR_OK, p11()->C_DigestInit(session, &m));
            // 3000 bytes are cut at 1500, inside a block (23 * 64 = 1472), so the provider has to
            // carry 28 bytes over to the next part. "abc" is cut into 1 and 2 bytes, and the empty
            // input has no first part.
            const size_t half = copy.size() / 2;
            if (half) {
                EXPECT_EQ(CKR_OK, p11()->C_DigestUpdate(session, copy.data(), half));
            }
            EXPECT_EQ(CKR_OK, p11()->C_DigestUpdate(session, copy.empty() ? nullptr : copy.data() + half,
                                                    copy.size() - half));
            Bytes parts(d.size);
            len = d.size;
            ASSERT_EQ(CKR_OK, p11()->C_DigestFinal(session, parts.data(), &len));
            EXPECT_EQ(expected, parts) << d.name << " in parts";
        }
    }
    // A digest takes no parameter, so even one byte must be refused at the start.
    CK_MECHANISM withParameter = {CKM_SHA256, const_cast<char*>("p"), 1};
    EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, p11()->C_DigestInit(session, &withParameter));
}

// Digesting a key must give the digest of its value bytes and nothing more, which the test checks
// by hashing the same 24 bytes with OpenSSL.
TEST_F(MechanismStackTest, DigestingAKey)
{
    const CK_SESSION_HANDLE session = UserSession();
    const std::string value(24, '\x3C');
    Template t;
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).Bytes(CKA_VALUE, value);
    CK_OBJECT_HANDLE secret = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(session, t.data(), t.size(), &secret));
    CK_MECHANISM m = {CKM_SHA256, nullptr, 0};
    ASSERT_EQ(CKR_OK, p11()->C_DigestInit(session, &m));
    ASSERT_EQ(CKR_OK, p11()->C_DigestKey(session, secret));
    Bytes digest(32);
    CK_ULONG len = digest.size();
    ASSERT_EQ(CKR_OK, p11()->C_DigestFinal(session, digest.data(), &len));
    EXPECT_EQ(Digest("SHA256", BytesOf(value)), digest);

    Template data;
    // A data object has a value too, but is no key: C_DigestKey must go by the class of the
    // object.
    data.Ulong(CKA_CLASS, CKO_DATA).Bytes(CKA_VALUE, "not a key");
    CK_OBJECT_HANDLE notKey = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(session, data.data(), data.size(), &notKey));
    ASSERT_EQ(CKR_OK, p11()->C_DigestInit(session, &m));
    EXPECT_EQ(CKR_KEY_INDIGESTIBLE, p11()->C_DigestKey(session, notKey));
    // The buffer and length are valid, so this answer comes from the refused key having ended the
    // digest.
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11()->C_DigestFinal(session, digest.data(), &len)) << "it ended";
}

// A bad argument ends a running digest like any other failure, so that the
// application can start the next one; without a digest it is answered alike.
TEST_F(MechanismStackTest, ABadArgumentEndsTheDigest)
{
    const CK_SESSION_HANDLE session = UserSession();
    CK_MECHANISM m = {CKM_SHA256, nullptr, 0};
    // Each call is run twice by the loop, without a digest and within one, hence stored as a
    // function. The null data comes with length 5; a null pointer with length 0 is accepted in
    // DigestsAgainstOpenSsl.
    const struct {
        const char* call;
        std::function<CK_RV()> run;
    } bad[] = {
        {"C_DigestFinal", [&] { return p11()->C_DigestFinal(session, nullptr, nullptr); }},
        {"C_DigestUpdate", [&] { return p11()->C_DigestUpdate(session, nullptr, 5); }},
    };
    for (const auto& b : bad) {
        // Arguments are judged before the state: with no digest running the answer is still
        // CKR_ARGUMENTS_BAD and not CKR_OPERATION_NOT_INITIALIZED.
        EXPECT_EQ(CKR_ARGUMENTS_BAD, b.run()) << b.call << " without a digest";
        ASSERT_EQ(CKR_OK, p11()->C_DigestInit(session, &m)) << b.call;
        EXPECT_EQ(CKR_ARGUMENTS_BAD, b.run()) << b.call;
        Bytes message = BytesOf("abc"), digest(32);
        CK_ULONG len = digest.size();
        // A probe with valid arguments, so its answer depends on the state alone.
        EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11()->C_DigestFinal(session, digest.data(), &len))
            << b.call << ": the digest ended";
        ASSERT_EQ(CKR_OK, p11()->C_DigestInit(session, &m)) << b.call << ": the next one starts";
        // A complete digest with the right value shows that nothing of the ended one is left over.
        ASSERT_EQ(CKR_OK, p11()->C_Digest(session, message.data(), message.size(), digest.data(), &len));
        EXPECT_EQ(Digest("SHA256", message), digest);
    }
}

}  // namespace
}  // namespace p11_test
