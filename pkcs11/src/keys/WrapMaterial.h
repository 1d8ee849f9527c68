// WrapMaterial.h - the bytes that C_WrapKey encrypts and C_UnwrapKey reads
// back, by key type: private keys as PKCS#8 PrivateKeyInfo (RSA, DSA),
// secret keys as their bare CKA_VALUE. The wrap side takes the material
// out of a key's attributes (a length query only measures it); the unwrap
// side stores decrypted material into a new key's attributes.
#ifndef P11_WRAP_MATERIAL_H
#define P11_WRAP_MATERIAL_H

#include "der/BerCodec.h"
#include "qx_pkcs11.h"

namespace p11 {

class CAttributesMap;

// The longest private-key component the wrap side takes (4096-bit RSA).
constexpr CK_ULONG kMaxWrapComponent = 512;

// Wrap side: (attributes, length query, material out, its length out).
// CKR_FUNCTION_FAILED for a missing or oversized component, CKR_KEY_NOT_WRAPPABLE
// for a secret key without a value.
using WrapGetData = CK_RV (*)(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length);
CK_RV rsa_priv_wrap_get_data(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length);
CK_RV dsa_priv_wrap_get_data(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length);
CK_RV wrap_secretkey_get_CKA_VALUE(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length);
CK_RV generic_secret_wrap_get_data(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length);
CK_RV des_wrap_get_data(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length);
CK_RV des3_wrap_get_data(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length);
CK_RV aes_wrap_get_data(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length);
CK_RV sms4_wrap_get_data(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length);
// The wrap function of a key type; null for a type that is not wrapped
// (DES2 among them).
WrapGetData WrapFunctionOf(CK_KEY_TYPE keyType);

// Unwrap side. Both end by setting CKA_LOCAL false; the key's sensitivity
// and extractability stay as its template made them, and CKA_ALWAYS_SENSITIVE
// and CKA_NEVER_EXTRACTABLE are false. CKR_WRAPPED_KEY_INVALID for a key
// type that is not unwrapped or material too short for the key.
CK_RV ckm_priv_key_unwrap(CAttributesMap& map, CK_KEY_TYPE keyType, const CK_BYTE* material, CK_ULONG length);
// The key is taken from the start of the material (from its end with
// fromEnd). AES takes CKA_VALUE_LEN bytes (16, 24 or 32; 16 without it);
// a generic secret takes CKA_VALUE_LEN bytes, all of the material when it
// is 0 (CKR_FUNCTION_FAILED without CKA_VALUE_LEN, CKR_ATTRIBUTE_VALUE_INVALID
// when it is longer than the material).
// Secret-key types of no fixed length (generic secret, RC2, RC4, CAST,
// CAST3, CAST5, RC5): their length is the material's or the template's.
bool IsVariableLengthSecret(CK_KEY_TYPE keyType);
CK_RV ckm_secret_key_unwrap(CAttributesMap& map, CK_KEY_TYPE keyType, const CK_BYTE* material, CK_ULONG length,
                            bool fromEnd);

// The key type of PKCS#8 material: CKK_RSA, CKK_DSA, or CKR_TEMPLATE_INCOMPLETE.
CK_RV get_private_key_type(const CK_BYTE* material, CK_ULONG length, CK_KEY_TYPE* keyType);

}  // namespace p11

#endif  // P11_WRAP_MATERIAL_H
