// EccMechanismStackTest.cpp - the elliptic-curve mechanisms as far as this
// key model goes: EC key pairs are not generated (the key offers no EC keys:
// the mechanism is not listed) and an attempt leaves nothing behind; CKM_ECDSA and CKM_ECDSA_SHA1 sign and
// verify only, never encrypt or recover; SM2 key pairs are not generated
// through this interface.
#include "KeyStackFixture.h"

namespace p11_test {
namespace {

using EccMechanismStackTest = KeyStackTest;

// The DER OID of P-256 (prime256v1) as CKA_EC_PARAMS.
const std::string kP256 = std::string("\x06\x08\x2A\x86\x48\xCE\x3D\x03\x01\x07", 10);

CK_RV GenerateEc(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, CK_ULONG bits, const std::string& label,
                 KeyPair* pair, CK_MECHANISM_TYPE type = CKM_EC_KEY_PAIR_GEN)
{
    Template pub, priv;
    pub.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bool(CKA_TOKEN, true).Ulong(CKA_MODULUS_BITS, bits)
        .Bytes(CKA_EC_PARAMS, kP256).Bytes(CKA_LABEL, label);
    priv.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true).Bytes(CKA_LABEL, label)
        .Bool(CKA_SIGN, true).Bool(CKA_DECRYPT, false);
    CK_MECHANISM m = {type, nullptr, 0};
    return p11->C_GenerateKeyPair(session, &m, pub.data(), pub.size(), priv.data(), priv.size(), &pair->publicKey,
                                  &pair->privateKey);
}

TEST_F(EccMechanismStackTest, KeyPairGenerationIsNotOfferedAndLeavesNothing)
{
    const CK_SESSION_HANDLE session = UserSession();
    const Bytes index = KeyFile("0006");
    for (CK_ULONG bits : {200ul, 256ul, 384ul}) {
        KeyPair pair{7, 7};
        EXPECT_EQ(CKR_MECHANISM_INVALID, GenerateEc(p11(), session, bits, "ec-" + std::to_string(bits), &pair))
            << bits;
        EXPECT_EQ(index, KeyFile("0006")) << "the container index as it was, " << bits << " bits";
        EXPECT_EQ(0, UsedContainers());
    }
    CK_MECHANISM_INFO ecInfo{};
    EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_GetMechanismInfo(1, CKM_EC_KEY_PAIR_GEN, &ecInfo));
    Template ec;
    ec.Ulong(CKA_KEY_TYPE, CKK_EC);
    EXPECT_TRUE(Find(session, ec).empty()) << "no EC object remains";

    // SM2 key pairs come onto the key through its other interfaces only.
    KeyPair pair;
    EXPECT_EQ(CKR_MECHANISM_INVALID, GenerateEc(p11(), session, 256, "sm2", &pair, CKM_SM2_KEY_PAIR_GEN));
    CK_MECHANISM_INFO info{};
    EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_GetMechanismInfo(1, CKM_SM2_KEY_PAIR_GEN, &info));
}

TEST_F(EccMechanismStackTest, EcdsaSignsAndVerifiesOnly)
{
    const CK_SESSION_HANDLE session = UserSession();
    // An application's own EC key objects (the key holds none).
    Template pub, priv;
    pub.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_EC).Bool(CKA_VERIFY, true).Bool(CKA_ENCRYPT, true)
        .Bytes(CKA_EC_PARAMS, kP256).Bytes(CKA_EC_POINT, std::string(67, '\x04'));
    priv.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_EC).Bool(CKA_SIGN, true).Bool(CKA_DECRYPT, true)
        .Bytes(CKA_EC_PARAMS, kP256).Bytes(CKA_VALUE, std::string(32, '\x11'));
    KeyPair pair;
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(session, pub.data(), pub.size(), &pair.publicKey));
    ASSERT_EQ(CKR_OK, p11()->C_CreateObject(session, priv.data(), priv.size(), &pair.privateKey));
    for (CK_MECHANISM_TYPE type : {CKM_ECDSA, CKM_ECDSA_SHA1}) {
        CK_MECHANISM m = {type, nullptr, 0};
        EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_EncryptInit(session, &m, pair.publicKey)) << type;
        EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_DecryptInit(session, &m, pair.privateKey)) << type;
        EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_VerifyRecoverInit(session, &m, pair.publicKey)) << type;
        CK_MECHANISM_INFO info{};
        ASSERT_EQ(CKR_OK, p11()->C_GetMechanismInfo(1, type, &info));
        EXPECT_EQ(0u, info.flags & (CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN_RECOVER | CKF_VERIFY_RECOVER)) << type;
        EXPECT_EQ(CKR_MECHANISM_INVALID, p11()->C_SignRecoverInit(session, &m, pair.privateKey)) << type;
        // Signing starts; a key object with no key behind it signs nothing.
        ASSERT_EQ(CKR_OK, p11()->C_SignInit(session, &m, pair.privateKey)) << type;
        Bytes data(20, 0x20), out(96, 0xA5);
        CK_ULONG len = out.size();
        EXPECT_NE(CKR_OK, p11()->C_Sign(session, data.data(), data.size(), out.data(), &len)) << type;
        EXPECT_EQ(Bytes(96, 0xA5), out) << "no signature without a signing";
        ASSERT_EQ(CKR_OK, p11()->C_VerifyInit(session, &m, pair.publicKey)) << type;
        EXPECT_NE(CKR_OK, p11()->C_Verify(session, data.data(), data.size(), out.data(), 64)) << type;
    }
    // CKM_ECDSA_SHA1 in parts: the updates run, the final ends where the single call does.
    CK_MECHANISM sha1 = {CKM_ECDSA_SHA1, nullptr, 0};
    ASSERT_EQ(CKR_OK, p11()->C_SignInit(session, &sha1, pair.privateKey));
    Bytes part = BytesOf("part");
    EXPECT_EQ(CKR_OK, p11()->C_SignUpdate(session, part.data(), part.size()));
    EXPECT_EQ(CKR_OK, p11()->C_SignUpdate(session, part.data(), part.size()));
    Bytes out(96);
    CK_ULONG len = out.size();
    EXPECT_NE(CKR_OK, p11()->C_SignFinal(session, out.data(), &len));
}

}  // namespace
}  // namespace p11_test
