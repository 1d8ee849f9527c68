// KeyManager.h - the key-management calls after the entry points' checks:
// key-pair generation on the key through the mechanism's row.
#ifndef P11_KEY_MANAGER_H
#define P11_KEY_MANAGER_H

#include "qx_pkcs11.h"

namespace p11 {

class CAttributesMap;
class CSession;

// The classes and key types of the two templates against the mechanism:
// CKR_TEMPLATE_INCONSISTENT for a class or key type that contradicts it,
// CKR_TEMPLATE_INCOMPLETE for a key type in one template only,
// CKR_MECHANISM_INVALID for a mechanism that generates no key pair.
CK_RV IsValidateKeyPairParam(const CK_MECHANISM* pMechanism, const CAttributesMap& publicTmpl,
                             const CAttributesMap& privateTmpl, CK_KEY_TYPE* keyType);
// Generates the pair on the key, stores both objects in their container's
// files whatever their CKA_TOKEN says, and registers them. A failure leaves
// no object, handles of 0, and no container on the key.
CK_RV key_mgr_generate_key_pair(CSession& session, const CK_MECHANISM* pMechanism, CAttributesMap& publicTmpl,
                                CAttributesMap& privateTmpl, CK_OBJECT_HANDLE* phPublicKey,
                                CK_OBJECT_HANDLE* phPrivateKey);

}  // namespace p11

#endif  // P11_KEY_MANAGER_H
