// EccMechanisms.h - the bodies of CKM_ECDSA and CKM_ECDSA_SHA1. Signing and
// verification go to the token manager with the EC algorithm of the key's
// size (6, 7, 8 for 192, 256, 384 bits), which the key model of this system
// does not offer: they end at its answer. CKM_ECDSA_SHA1 hashes with SHA-1
// in software and has CKM_ECDSA sign or verify the 20-byte digest. Neither
// mechanism encrypts, decrypts or recovers data: their starts refuse those
// operations.
#ifndef P11_ECC_MECHANISMS_H
#define P11_ECC_MECHANISMS_H

#include "qx_pkcs11.h"
#include "qxa_ids.h"
#include "sessions/OperationContexts.h"

namespace p11 {

class CSession;

// The token manager's EC algorithm of a key size in bits: 192 and 384 their
// own, any other EC-256.
QXA_AsymAID EccAlgorithmOf(CK_ULONG bits);

// CKM_ECDSA. A signature is r || s, twice the key's size in bytes.
CK_RV ckm_ecc_sign(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* in, CK_ULONG inLen,
                   CK_BYTE* out, CK_ULONG* outLen);
CK_RV ckm_ecc_verify(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                     const CK_BYTE* signature, CK_ULONG signatureLen);

// CKM_ECDSA_SHA1, single- and multi-part.
CK_RV ckm_ecc_hash_sign(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* in,
                        CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
CK_RV ckm_ecc_hash_sign_update(CSession& session, SignVerifyContext& ctx, const CK_BYTE* part, CK_ULONG partLen);
CK_RV ckm_ecc_hash_sign_final(CSession& session, bool lengthOnly, SignVerifyContext& ctx, CK_BYTE* out,
                              CK_ULONG* outLen);
CK_RV ckm_ecc_hash_verify(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                          const CK_BYTE* signature, CK_ULONG signatureLen);
CK_RV ckm_ecc_hash_verify_update(CSession& session, SignVerifyContext& ctx, const CK_BYTE* part, CK_ULONG partLen);
CK_RV ckm_ecc_hash_verify_final(CSession& session, SignVerifyContext& ctx, const CK_BYTE* signature,
                                CK_ULONG signatureLen);

}  // namespace p11

#endif  // P11_ECC_MECHANISMS_H
