// RsaKeys.h - RSA key pairs generated on the key (CKM_RSA_PKCS_KEY_PAIR_GEN)
// into a container of their own. Keys are 1024 or 2048 bits long.
//
// A generation never overwrites a key pair: its container is made under its
// exact name, a name in use is refused, and nothing is started when the key
// has no free container entry or key file left (ContainerMaker.h). A
// generation that fails removes the container it made.
#ifndef P11_RSA_KEYS_H
#define P11_RSA_KEYS_H

#include <cstdint>
#include <string>

#include "SecureBuffer.h"
#include "keycore_values.h"
#include "qx_pkcs11.h"

namespace p11 {

class CAttributesMap;
class CSession;

// Where a generated key pair went.
struct GeneratedKeyPair {
    unsigned long publicKeyFID = 0;
    unsigned long privateKeyFID = 0;
    int64_t containerIndex = -1;
    bool signature = false;  // the container half the pair went into
    bool sessionPair = false;  // both objects are session objects: a container of their own
    std::string containerName;
};

// Generates the pair on the key into a container named after the private
// template's CKA_LABEL (a new name for an empty label; a session pair's
// container is named as SessionContainer.h says) and sets CKA_MODULUS,
// CKA_PUBLIC_EXPONENT and CKA_LOCAL in both maps. CKR_KEY_SIZE_RANGE for a
// modulus size other than 1024 or 2048; CKR_TEMPLATE_INCOMPLETE without
// CKA_PUBLIC_EXPONENT or CKA_LABEL; CKR_DEVICE_MEMORY when the container
// cannot be made (its name in use, no room).
CK_RV ckm_rsa_key_pair_gen(CSession& session, CAttributesMap& publicMap, CAttributesMap& privateMap,
                           GeneratedKeyPair* out);

}  // namespace p11

#endif  // P11_RSA_KEYS_H
