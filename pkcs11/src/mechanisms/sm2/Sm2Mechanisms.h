// Sm2Mechanisms.h - the bodies of the SM2 mechanisms. Signatures (r || s,
// 64 bytes) are made on the key with SM3; encryption and decryption run on
// the key with the key pair's files (a public key that has no file on the
// key encrypts in software with its point); verification runs in software on
// the object's public point (CKA_SM2_X, CKA_SM2_Y).
//
// Data forms: CKM_SM3_SM2 and CKM_SM3_SM2_SIGN sign and verify a whole
// message (SM3 over Z of the default user identity "1234567812345678" and
// the message); CKM_SM2 and CKM_SM2_VERIFY take a ready 32-byte digest.
//
// Ciphertexts are C1 || C3 || C2 per block of at most 159 plaintext bytes
// (255 ciphertext bytes, the most one command to the key carries); a
// plaintext of n bytes gives 255 x (n div 159) + (n mod 159 + 96 when
// n mod 159 is not 0) bytes. A ciphertext whose last block is 96 bytes or
// shorter is refused with CKR_ENCRYPTED_DATA_LEN_RANGE.
#ifndef P11_SM2_MECHANISMS_H
#define P11_SM2_MECHANISMS_H

#include "qx_pkcs11.h"
#include "sessions/OperationContexts.h"

namespace p11 {

class CSession;

constexpr CK_ULONG kSm2PlainBlock = 159;
constexpr CK_ULONG kSm2CipherBlock = 255;

// The ciphertext length of n plaintext bytes; CKR_DATA_LEN_RANGE for 0.
CK_RV sm2_encrypted_length(CK_ULONG plainLen, CK_ULONG* cipherLen);
// The plaintext length of a ciphertext; CKR_ENCRYPTED_DATA_LEN_RANGE for a
// length no ciphertext has.
CK_RV sm2_decrypted_length(CK_ULONG cipherLen, CK_ULONG* plainLen);

// CKM_SM2_ENCRYPT and CKM_SM2.
CK_RV ckm_sm2_pkcs_encrypt(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in,
                           CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
CK_RV ckm_sm2_pkcs_decrypt(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in,
                           CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
// CKM_SM2, CKM_SM3_SM2, CKM_SM3_SM2_SIGN (also with recovery for CKM_SM2).
CK_RV ckm_sm2_pkcs_sign(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* in,
                        CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
// CKM_SM2, CKM_SM2_VERIFY, CKM_SM3_SM2, CKM_SM3_SM2_SIGN.
CK_RV ckm_sm2_pkcs_verify(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                          const CK_BYTE* signature, CK_ULONG signatureLen);

}  // namespace p11

#endif  // P11_SM2_MECHANISMS_H
