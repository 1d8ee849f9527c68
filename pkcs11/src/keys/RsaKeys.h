// RsaKeys.h - RSA keys put into the key's containers: key-pair generation on
// the key (CKM_RSA_PKCS_KEY_PAIR_GEN) and the import of an RSA key object
// saved as a token object. Keys are 1024 or 2048 bits long.
//
// Neither ever overwrites a key pair: a container is made under its exact
// name, a name in use is refused (an import may only complete the pair of
// its counterpart's container), and nothing is started when the key has no
// free container entry or key file left. A generation or import that fails
// removes the container it made.
#ifndef P11_RSA_KEYS_H
#define P11_RSA_KEYS_H

#include <cstdint>
#include <string>

#include "SecureBuffer.h"
#include "keycore_values.h"
#include "qx_pkcs11.h"

namespace p11 {

class CAttributesMap;
class CP11Object;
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

// Imports the RSA key of a key object into the container half of `usage`
// and gives the object its container index and file ID.
// *madeContainer tells whether the container was made for it (the caller
// removes it when the object cannot be stored after all).
CK_RV save_rsa_key_for_csp(CSession& session, long hDev, CP11Object& object, UsageOfKeyPair usage, bool privateKey,
                           bool* madeContainer);

// The key's import records of a key object: the public key (modulus, 4-byte
// exponent) or the whole private key (modulus, exponent, private exponent,
// the two primes, the two CRT exponents and the coefficient; each value
// right-aligned in a field of the modulus length or half of it).
// CKR_ARGUMENTS_BAD for a missing value or a modulus other than 128 or 256
// bytes; CKR_ATTRIBUTE_VALUE_INVALID for a value longer than its field or a
// public exponent the key's public-key file cannot hold (more than 3 bytes).
CK_RV rsa_convert_public_key(const CP11Object& object, qx::SecureBytes* record);
CK_RV rsa_convert_private_key(const CP11Object& object, qx::SecureBytes* record);

}  // namespace p11

#endif  // P11_RSA_KEYS_H
