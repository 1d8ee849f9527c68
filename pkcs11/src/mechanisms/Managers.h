// Managers.h - the operation managers: each start checks the key and the
// mechanism against its row (MechanismList.h) and records the operation in
// the session's context; each call checks the context's state and hands the
// work to the row's body. When an operation ends is decided by the C_
// functions (or by a body for the inner operations it runs itself); ending
// it is the manager's cleanup.
//
// Lengths behind pointers are capacities on the way in and the produced or
// needed length on the way out; lengthOnly is set when the caller gave no
// output buffer, and a body then reports only the size it would produce. The
// bodies and managers answer that rule through OutputRoom (OutputRoom.h).
#ifndef P11_MANAGERS_H
#define P11_MANAGERS_H

#include "qx_pkcs11.h"
#include "sessions/OperationContexts.h"

namespace p11 {

class CSession;

// ---- encryption and decryption ----
// Operations of a start: encryption, decryption, wrapping (on the wrapping
// key) and unwrapping (on the unwrapping key).
constexpr CK_ULONG kOperationEncrypt = 1;
constexpr CK_ULONG kOperationDecrypt = 2;
constexpr CK_ULONG kOperationWrap = 3;
constexpr CK_ULONG kOperationUnwrap = 4;

CK_RV IsValidateEncryptDecryptInitParam(CSession& session, EncrDecrContext& ctx, CK_ULONG operation,
                                        const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey);
CK_RV encr_mgr_init(CSession& session, EncrDecrContext& ctx, CK_ULONG operation, const CK_MECHANISM* pMechanism,
                    CK_OBJECT_HANDLE hKey);
CK_RV decr_mgr_init(CSession& session, EncrDecrContext& ctx, CK_ULONG operation, const CK_MECHANISM* pMechanism,
                    CK_OBJECT_HANDLE hKey);
CK_RV encr_mgr_encrypt(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in, CK_ULONG inLen,
                       CK_BYTE* out, CK_ULONG* outLen);
CK_RV encr_mgr_encrypt_update(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in,
                              CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
CK_RV encr_mgr_encrypt_final(CSession& session, bool lengthOnly, EncrDecrContext& ctx, CK_BYTE* out,
                             CK_ULONG* outLen);
CK_RV decr_mgr_decrypt(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in, CK_ULONG inLen,
                       CK_BYTE* out, CK_ULONG* outLen);
CK_RV decr_mgr_decrypt_update(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in,
                              CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
CK_RV decr_mgr_decrypt_final(CSession& session, bool lengthOnly, EncrDecrContext& ctx, CK_BYTE* out,
                             CK_ULONG* outLen);
CK_RV encr_mgr_cleanup(EncrDecrContext& ctx);
CK_RV decr_mgr_cleanup(EncrDecrContext& ctx);

// ---- digests ----
// The algorithm library's hash of a digest mechanism; 10 (none) for any other.
unsigned long ckm_type_2_qx_aid(CK_MECHANISM_TYPE mechanism);
CK_RV digest_mgr_init(CSession& session, DigestContext& ctx, const CK_MECHANISM* pMechanism);
CK_RV digest_mgr_digest(CSession& session, bool lengthOnly, DigestContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                        CK_BYTE* digest, CK_ULONG* digestLen);
CK_RV digest_mgr_digest_update(CSession& session, DigestContext& ctx, const CK_BYTE* part, CK_ULONG partLen);
CK_RV digest_mgr_digest_key(CSession& session, DigestContext& ctx, CK_OBJECT_HANDLE hKey);
CK_RV digest_mgr_digest_final(CSession& session, bool lengthOnly, DigestContext& ctx, CK_BYTE* digest,
                              CK_ULONG* digestLen);
CK_RV digest_mgr_cleanup(DigestContext& ctx);

// ---- signing and verification ----
CK_RV sign_mgr_init(CSession& session, SignVerifyContext& ctx, const CK_MECHANISM* pMechanism, bool recover,
                    CK_OBJECT_HANDLE hKey);
CK_RV sign_mgr_sign(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* data,
                    CK_ULONG dataLen, CK_BYTE* signature, CK_ULONG* signatureLen);
CK_RV sign_mgr_sign_update(CSession& session, SignVerifyContext& ctx, const CK_BYTE* part, CK_ULONG partLen);
CK_RV sign_mgr_sign_final(CSession& session, bool lengthOnly, SignVerifyContext& ctx, CK_BYTE* signature,
                          CK_ULONG* signatureLen);
CK_RV sign_mgr_sign_recover(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* data,
                            CK_ULONG dataLen, CK_BYTE* signature, CK_ULONG* signatureLen);
CK_RV sign_mgr_cleanup(SignVerifyContext& ctx);

CK_RV verify_mgr_init(CSession& session, SignVerifyContext& ctx, const CK_MECHANISM* pMechanism, bool recover,
                      CK_OBJECT_HANDLE hKey);
CK_RV verify_mgr_verify(CSession& session, SignVerifyContext& ctx, const CK_BYTE* data, CK_ULONG dataLen,
                        const CK_BYTE* signature, CK_ULONG signatureLen);
CK_RV verify_mgr_verify_update(CSession& session, SignVerifyContext& ctx, const CK_BYTE* part, CK_ULONG partLen);
CK_RV verify_mgr_verify_final(CSession& session, SignVerifyContext& ctx, const CK_BYTE* signature,
                              CK_ULONG signatureLen);
CK_RV verify_mgr_verify_recover(CSession& session, bool lengthOnly, SignVerifyContext& ctx, const CK_BYTE* signature,
                                CK_ULONG signatureLen, CK_BYTE* data, CK_ULONG* dataLen);
CK_RV verify_mgr_cleanup(SignVerifyContext& ctx);

}  // namespace p11

#endif  // P11_MANAGERS_H
