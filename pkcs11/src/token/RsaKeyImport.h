// RsaKeyImport.h - the key of an RSA key object saved as a token object,
// imported into a container of the key. Keys are 1024 or 2048 bits long.
//
// An import never overwrites a key pair: its container is made under its
// exact name, a name in use is refused unless it is the container of the
// key's counterpart (the other half of the same pair, whose pair it then
// completes), and nothing is started when the key has no free container
// entry or key file left (ContainerMaker.h).
#ifndef P11_RSA_KEY_IMPORT_H
#define P11_RSA_KEY_IMPORT_H

#include "SecureBuffer.h"
#include "keycore_values.h"
#include "qx_pkcs11.h"

namespace p11 {

class CP11Object;
class CSession;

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

#endif  // P11_RSA_KEY_IMPORT_H
