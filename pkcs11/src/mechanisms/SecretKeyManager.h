// SecretKeyManager.h - the key manager's secret-key calls after the entry
// points' checks: C_GenerateKey, C_WrapKey, C_UnwrapKey and C_DeriveKey.
// Generation and derivation run the bodies of the mechanism's row; wrapping
// and unwrapping run the key material (WrapMaterial.h) through the
// encryption and decryption managers. A failure never leaves a half-built
// object registered.
#ifndef P11_SECRET_KEY_MANAGER_H
#define P11_SECRET_KEY_MANAGER_H

#include "qx_pkcs11.h"

namespace p11 {

class CAttributesMap;
class CSession;

// The mechanisms C_WrapKey and C_UnwrapKey take (the mechanism list
// announces CKF_WRAP / CKF_UNWRAP for those that also encrypt / decrypt).
bool WrapsKeys(CK_MECHANISM_TYPE mechanism);
bool UnwrapsKeys(CK_MECHANISM_TYPE mechanism);

// The template of a secret-key generation against the mechanism: the key
// type it makes (CKR_TEMPLATE_INCONSISTENT for a contradicting class or key
// type, CKR_FUNCTION_FAILED for a value given or an AES length missing,
// CKR_MECHANISM_PARAM_INVALID for an SSL3 version that is not 2 bytes).
CK_RV IsValidateGenKeyParam(const CK_MECHANISM* pMechanism, const CAttributesMap& tmpl, CK_KEY_TYPE* keyType);
CK_RV key_mgr_generate_key(CSession& session, const CK_MECHANISM* pMechanism, CAttributesMap& tmpl,
                           CK_OBJECT_HANDLE* phKey);
// lengthOnly: only *pulWrappedKeyLen is set. A wrap that produces no bytes fails.
CK_RV key_mgr_wrap_key(CSession& session, bool lengthOnly, const CK_MECHANISM* pMechanism,
                       CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey, CK_BYTE* pWrappedKey,
                       CK_ULONG* pulWrappedKeyLen);
CK_RV key_mgr_unwrap_key(CSession& session, const CK_MECHANISM* pMechanism, CAttributesMap& tmpl,
                         const CK_BYTE* pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_OBJECT_HANDLE hUnwrappingKey,
                         CK_OBJECT_HANDLE* phKey);
CK_RV key_mgr_derive_key(CSession& session, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hBaseKey,
                         CK_OBJECT_HANDLE* phKey, CAttributesMap& tmpl);

}  // namespace p11

#endif  // P11_SECRET_KEY_MANAGER_H
