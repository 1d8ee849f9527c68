// MechanismList.cpp - the mechanism table: one row per mechanism the
// provider runs, in the order C_GetMechanismList hands them out.
#include "MechanismList.h"

#include <vector>

#include "Algorithms.h"
#include "P11Log.h"
#include "RsaKeys.h"
#include "RsaMechanisms.h"

namespace p11 {

namespace {

constexpr CK_OBJECT_CLASS kNoClass = ~0UL;

// Encryption and decryption of RSA keys: no parameter, no work buffer.
const CipherStart kRsaCipher = {0, {CKK_RSA, ~0UL}, 0};
// RSA signing with a private key, verification with a public key.
const SignStart kRsaSign = {CKK_RSA,
                            {{CKO_PRIVATE_KEY, kNoClass}, CKR_KEY_TYPE_INCONSISTENT},
                            {{CKO_PUBLIC_KEY, CKO_SM2_PUBLIC_KEY}, CKR_FUNCTION_FAILED},
                            false};
const SignStart kRsaHashSign = {CKK_RSA,
                                {{CKO_PRIVATE_KEY, CKO_SM2_PRIVATE_KEY}, CKR_KEY_TYPE_INCONSISTENT},
                                {{CKO_PUBLIC_KEY, CKO_SM2_PUBLIC_KEY}, CKR_FUNCTION_FAILED},
                                true};

MechanismRow Row(CK_MECHANISM_TYPE type, CK_ULONG minKey, CK_ULONG maxKey, bool hardware)
{
    MechanismRow row;
    row.type = type;
    row.minKeySize = minKey;
    row.maxKeySize = maxKey;
    row.hardware = hardware;
    return row;
}

MechanismRow KeyPairGeneration(CK_MECHANISM_TYPE type, CK_ULONG minKey, CK_ULONG maxKey, CK_KEY_TYPE keyType,
                               KeyPairBody body)
{
    MechanismRow row = Row(type, minKey, maxKey, true);
    row.generateKeyPair = body;
    row.keyPairType = keyType;
    return row;
}

// An RSA mechanism on whole blocks: single-part encryption, decryption,
// signing (also with recovery) and verification (also with recovery).
MechanismRow RsaBlocks(CK_MECHANISM_TYPE type, CipherBody encrypt, CipherBody decrypt, SignBody sign,
                       VerifyBody verify, VerifyRecoverBody verifyRecover)
{
    MechanismRow row = Row(type, 1024, 2048, true);
    row.cipher = &kRsaCipher;
    row.encrypt.single = encrypt;
    row.decrypt.single = decrypt;
    row.signStart = &kRsaSign;
    row.sign.single = sign;
    row.sign.recover = sign;
    row.verify.single = verify;
    row.verify.recover = verifyRecover;
    return row;
}

// A hash-then-sign RSA mechanism: single- and multi-part in both directions.
MechanismRow RsaHashSign(CK_MECHANISM_TYPE type)
{
    MechanismRow row = Row(type, 512, 2048, true);
    row.signStart = &kRsaHashSign;
    row.sign.single = ckm_rsa_hash_sign;
    row.sign.update = ckm_rsa_hash_sign_update;
    row.sign.final = ckm_rsa_hash_sign_final;
    row.verify.single = ckm_rsa_hash_verify;
    row.verify.update = ckm_rsa_hash_verify_update;
    row.verify.final = ckm_rsa_hash_verify_final;
    return row;
}

MechanismRow Digest(CK_MECHANISM_TYPE type, unsigned long hash)
{
    MechanismRow row = Row(type, 0, 0, true);
    row.digestHash = hash;
    return row;
}

std::vector<MechanismRow> BuildRows()
{
    return {
        KeyPairGeneration(CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 2048, CKK_RSA, ckm_rsa_key_pair_gen),
        RsaBlocks(CKM_RSA_PKCS, ckm_rsa_encrypt, ckm_rsa_decrypt, ckm_rsa_sign, ckm_rsa_verify, ckm_rsa_verify_recover),
        RsaBlocks(CKM_RSA_X_509, ckm_rsa_x509_encrypt, ckm_rsa_x509_decrypt, ckm_rsa_x509_sign, ckm_rsa_x509_verify,
                  ckm_rsa_x509_verify_recover),
        RsaHashSign(CKM_MD2_RSA_PKCS),
        RsaHashSign(CKM_MD5_RSA_PKCS),
        RsaHashSign(CKM_SHA1_RSA_PKCS),
        RsaHashSign(CKM_SHA256_RSA_PKCS),
        RsaHashSign(CKM_SHA384_RSA_PKCS),
        RsaHashSign(CKM_SHA512_RSA_PKCS),
        Digest(CKM_SHA_1, alg::kHashSHA1),
        Digest(CKM_SHA256, alg::kHashSHA256),
        Digest(CKM_SHA384, alg::kHashSHA384),
        Digest(CKM_SHA512, alg::kHashSHA512),
        Digest(CKM_MD2, alg::kHashMD2),
        Digest(CKM_MD5, alg::kHashMD5),
    };
}

const std::vector<MechanismRow>& Rows()
{
    static const std::vector<MechanismRow> rows = BuildRows();
    return rows;
}

}  // namespace

CK_FLAGS MechanismRow::Flags() const
{
    CK_FLAGS flags = hardware ? CKF_HW : 0;
    if (encrypt.single || encrypt.update || encrypt.final) flags |= CKF_ENCRYPT;
    if (decrypt.single || decrypt.update || decrypt.final) flags |= CKF_DECRYPT;
    if (digestHash) flags |= CKF_DIGEST;
    if (sign.single || sign.update) flags |= CKF_SIGN;
    if (sign.recover) flags |= CKF_SIGN_RECOVER;
    if (verify.single || verify.update) flags |= CKF_VERIFY;
    if (verify.recover) flags |= CKF_VERIFY_RECOVER;
    if (generateKeyPair) flags |= CKF_GENERATE_KEY_PAIR;
    return flags;
}

const MechanismRow* MechanismRows(size_t* count)
{
    *count = Rows().size();
    return Rows().data();
}

const MechanismRow* FindMechanism(CK_MECHANISM_TYPE type)
{
    for (const MechanismRow& row : Rows())
        if (row.type == type) return &row;
    return nullptr;
}

CK_RV validate_mechanism(const CK_MECHANISM* pMechanism)
{
    return pMechanism && FindMechanism(pMechanism->mechanism) ? CKR_OK : CKR_MECHANISM_INVALID;
}

CK_RV GetMechanismList(CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount)
{
    const std::vector<MechanismRow>& rows = Rows();
    if (pMechanismList) {
        if (*pulCount < rows.size()) {
            *pulCount = rows.size();
            return CKR_BUFFER_TOO_SMALL;
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            pMechanismList[i] = rows[i].type;
            Log("      pMechanismList[%d]=0x%x", static_cast<int>(i), X(rows[i].type));
        }
    }
    *pulCount = rows.size();
    return CKR_OK;
}

CK_RV GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo)
{
    const MechanismRow* row = FindMechanism(type);
    if (!row) return CKR_MECHANISM_INVALID;
    *pInfo = row->Info();
    return CKR_OK;
}

}  // namespace p11
