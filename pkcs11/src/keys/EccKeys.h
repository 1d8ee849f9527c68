// EccKeys.h - EC key-pair generation on the key (CKM_EC_KEY_PAIR_GEN), for
// curves of 192, 256 and 384 bits. The key model of this system offers no
// EC keys: the token manager answers the generation with
// CKR_FUNCTION_NOT_SUPPORTED, and the container made for it is removed again.
#ifndef P11_ECC_KEYS_H
#define P11_ECC_KEYS_H

#include "RsaKeys.h"
#include "qx_pkcs11.h"

namespace p11 {

class CAttributesMap;
class CSession;

// Generates the pair into a container named after the first 16 bytes of the
// private template's CKA_LABEL (a new name for an empty label) and sets
// CKA_MODULUS, CKA_PUBLIC_EXPONENT and CKA_LOCAL from the public-key file in
// both maps. CKR_KEY_SIZE_RANGE for a CKA_MODULUS_BITS other than 192, 256 or
// 384 (before anything is done on the key); CKR_TEMPLATE_INCOMPLETE without
// CKA_LABEL; CKR_DEVICE_MEMORY when the container cannot be made (its name
// in use, no room).
CK_RV ckm_ecc_key_pair_gen(CSession& session, CAttributesMap& publicMap, CAttributesMap& privateMap,
                           GeneratedKeyPair* out);

}  // namespace p11

#endif  // P11_ECC_KEYS_H
