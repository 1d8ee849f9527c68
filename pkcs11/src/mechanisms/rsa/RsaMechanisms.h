// RsaMechanisms.h - the bodies of the RSA mechanisms. Private-key operations
// (signing, decryption) run on the key through the token manager; public-key
// operations (encryption, verification) run in software on the object's own
// modulus and exponent. The hash-then-sign mechanisms hash in software and
// have the key sign the DigestInfo, or, for the hashes the configuration's
// TradeHashMask names, send the whole message to the key.
//
// Every body with an output answers a length query with the size it would
// produce without touching the key, and CKR_BUFFER_TOO_SMALL with the needed
// size for a short buffer; the key handle of the operation is looked up on
// every call (CKR_OBJECT_HANDLE_INVALID when it names no object of the
// session's key).
#ifndef P11_RSA_MECHANISMS_H
#define P11_RSA_MECHANISMS_H

#include "qx_pkcs11.h"
#include "sessions/OperationContexts.h"

namespace p11 {

class CSession;

// CKM_RSA_PKCS.
CK_RV ckm_rsa_encrypt(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in, CK_ULONG inLen,
                      CK_BYTE* out, CK_ULONG* outLen);
CK_RV ckm_rsa_decrypt(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in, CK_ULONG inLen,
                      CK_BYTE* out, CK_ULONG* outLen);
CK_RV ckm_rsa_sign(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* in, CK_ULONG inLen,
                   CK_BYTE* out, CK_ULONG* outLen);
CK_RV ckm_rsa_verify(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                     const CK_BYTE* signature, CK_ULONG signatureLen);
CK_RV ckm_rsa_verify_recover(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* signature,
                             CK_ULONG signatureLen, CK_BYTE* out, CK_ULONG* outLen);

// CKM_RSA_X_509 (raw RSA: no padding; decryption returns the whole block).
CK_RV ckm_rsa_x509_encrypt(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in,
                           CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
CK_RV ckm_rsa_x509_decrypt(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in,
                           CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
CK_RV ckm_rsa_x509_sign(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* in, CK_ULONG inLen,
                        CK_BYTE* out, CK_ULONG* outLen);
CK_RV ckm_rsa_x509_verify(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                          const CK_BYTE* signature, CK_ULONG signatureLen);
CK_RV ckm_rsa_x509_verify_recover(CSession& session, bool lengthOnly, SignVerifyContext& ctx,
                                  const CK_BYTE* signature, CK_ULONG signatureLen, CK_BYTE* out, CK_ULONG* outLen);

// CKM_MD2/MD5/SHA1/SHA256/SHA384/SHA512_RSA_PKCS.
CK_RV ckm_rsa_hash_sign(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* in,
                        CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
CK_RV ckm_rsa_hash_sign_update(CSession& session, SignVerifyContext& ctx, const CK_BYTE* part, CK_ULONG partLen);
CK_RV ckm_rsa_hash_sign_final(CSession& session, bool lengthOnly, SignVerifyContext& ctx, CK_BYTE* out,
                              CK_ULONG* outLen);
CK_RV ckm_rsa_hash_verify(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                          const CK_BYTE* signature, CK_ULONG signatureLen);
CK_RV ckm_rsa_hash_verify_update(CSession& session, SignVerifyContext& ctx, const CK_BYTE* part, CK_ULONG partLen);
CK_RV ckm_rsa_hash_verify_final(CSession& session, SignVerifyContext& ctx, const CK_BYTE* signature,
                                CK_ULONG signatureLen);

// A whole message signed on the key, which hashes it (hash of the mechanism).
CK_RV transSign(CSession& session, CK_OBJECT_HANDLE hKey, CK_MECHANISM_TYPE mechanism, const CK_BYTE* message,
                CK_ULONG messageLen, CK_BYTE* out, CK_ULONG* outLen);

}  // namespace p11

#endif  // P11_RSA_MECHANISMS_H
