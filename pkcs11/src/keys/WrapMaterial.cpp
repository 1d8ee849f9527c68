// WrapMaterial.cpp - key material of C_WrapKey and C_UnwrapKey.
#include "keys/WrapMaterial.h"

#include <string.h>

#include <new>

#include "attr/AttributesMap.h"

namespace p11 {

namespace {

// One private-key component, bounded by kMaxWrapComponent; `span` points
// into `held`, the component's copy.
CK_RV Component(const CAttributesMap& map, CK_ATTRIBUTE_TYPE type, CAttrCopy* held, ByteSpan* span)
{
    *held = map.GetAttr(type);
    const CAttrCopy& attr = *held;
    if (!attr || !attr->pValue || attr->ulValueLen == 0 || attr->ulValueLen > kMaxWrapComponent)
        return CKR_FUNCTION_FAILED;
    span->data = static_cast<const CK_BYTE*>(attr->pValue);
    span->len = attr->ulValueLen;
    return CKR_OK;
}

// Stores keyLen bytes from the front of the material or, with fromEnd, from its end: 32 bytes of
// material and a keyLen of 24 give bytes 0 to 23 or 8 to 31. Material that is too short is refused
// first, which also keeps length - keyLen from wrapping round.
CK_RV StoreValue(CAttributesMap& map, const CK_BYTE* material, CK_ULONG length, CK_ULONG keyLen, bool fromEnd)
{
    if (length < keyLen) return CKR_WRAPPED_KEY_INVALID;
    const CK_BYTE* start = fromEnd ? material + (length - keyLen) : material;
    return map.SetAttr(CKA_VALUE, start, keyLen);
}

// Takes the key's length from CKA_VALUE_LEN, which must be present and have the size of a
// CK_ULONG. A length beyond the material is answered as a bad attribute value, before StoreValue
// could call the wrapped key invalid.
CK_RV GenericSecret(CAttributesMap& map, const CK_BYTE* material, CK_ULONG length, bool fromEnd)
{
    const CAttrCopy lenAttr = map.GetAttr(CKA_VALUE_LEN);
    if (!lenAttr || lenAttr->ulValueLen != sizeof(CK_ULONG)) return CKR_FUNCTION_FAILED;
    CK_ULONG keyLen = map.GetAttr_Val<CK_ULONG>(CKA_VALUE_LEN);
    if (keyLen > length) return CKR_ATTRIBUTE_VALUE_INVALID;
    // Zero asks for the whole material, and the real length is written back: 20 bytes of material
    // make CKA_VALUE_LEN 20.
    if (keyLen == 0) {
        keyLen = length;
        if (CK_RV rv = map.SetAttr_Val(CKA_VALUE_LEN, keyLen)) return rv;
    }
    return StoreValue(map, material, length, keyLen, fromEnd);
}

// An unwrapped key came from outside, so it was not made here and its earlier secrecy cannot be
// vouched for; the three flags become false whatever the template said. They are set only after
// the key's values have been stored.
CK_RV UnwrappedFlags(CAttributesMap& map)
{
    if (CK_RV rv = map.SetAttr_Val(CKA_LOCAL, static_cast<CK_BYTE>(CK_FALSE))) return rv;
    if (CK_RV rv = map.SetAttr_Val(CKA_ALWAYS_SENSITIVE, static_cast<CK_BYTE>(CK_FALSE))) return rv;
    return map.SetAttr_Val(CKA_NEVER_EXTRACTABLE, static_cast<CK_BYTE>(CK_FALSE));
}

}  // namespace

// All eight components must be present even for a length query, because they are gathered before
// the encoder is called.
CK_RV rsa_priv_wrap_get_data(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length)
{
    if (!length) return CKR_FUNCTION_FAILED;
    RsaPrivateValues v;
    const std::pair<CK_ATTRIBUTE_TYPE, ByteSpan*> parts[] = {
        {CKA_MODULUS, &v.modulus},   {CKA_PUBLIC_EXPONENT, &v.publicExponent}, {CKA_PRIVATE_EXPONENT, &v.privateExponent},
        {CKA_PRIME_1, &v.prime1},    {CKA_PRIME_2, &v.prime2},                 {CKA_EXPONENT_1, &v.exponent1},
        {CKA_EXPONENT_2, &v.exponent2}, {CKA_COEFFICIENT, &v.coefficient}};
    // The spans in v point into these copies, so the array must live until the encoder returns.
    CAttrCopy held[sizeof parts / sizeof parts[0]];
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i)
        if (CK_RV rv = Component(map, parts[i].first, &held[i], parts[i].second)) return rv;
    return ber_encode_RSAPrivateKey(lengthOnly, material, length, v);
}

CK_RV dsa_priv_wrap_get_data(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length)
{
    if (!length) return CKR_FUNCTION_FAILED;
    ByteSpan prime, subprime, base, value;
    CAttrCopy held[4];
    if (CK_RV rv = Component(map, CKA_PRIME, &held[0], &prime)) return rv;
    if (CK_RV rv = Component(map, CKA_SUBPRIME, &held[1], &subprime)) return rv;
    if (CK_RV rv = Component(map, CKA_BASE, &held[2], &base)) return rv;
    if (CK_RV rv = Component(map, CKA_VALUE, &held[3], &value)) return rv;
    return ber_encode_DSAPrivateKey(lengthOnly, material, length, prime, subprime, base, value);
}

// Hands out CKA_VALUE as it is, without encoding. An empty value passes with length 0; a missing
// one, or a length without a pointer, makes the key not wrappable.
CK_RV wrap_secretkey_get_CKA_VALUE(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length)
{
    if (!length) return CKR_FUNCTION_FAILED;
    const CAttrCopy value = map.GetAttr(CKA_VALUE);
    if (!value || (value->ulValueLen && !value->pValue)) return CKR_KEY_NOT_WRAPPABLE;
    *length = value->ulValueLen;
    // A length query ends before material is looked at, so material may be null then.
    if (lengthOnly) return CKR_OK;
    if (!material) return CKR_FUNCTION_FAILED;
    // Running out of memory becomes a result code here, so that no bad_alloc from the copy reaches
    // the caller.
    try {
        const CK_BYTE* bytes = static_cast<const CK_BYTE*>(value->pValue);
        material->assign(bytes, bytes + value->ulValueLen);
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    }
    return CKR_OK;
}

// This function and the four after it share one body; each gives WrapFunctionOf an entry to return
// for its key type.
CK_RV generic_secret_wrap_get_data(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length)
{
    return wrap_secretkey_get_CKA_VALUE(map, lengthOnly, material, length);
}
CK_RV des_wrap_get_data(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length)
{
    return wrap_secretkey_get_CKA_VALUE(map, lengthOnly, material, length);
}
CK_RV des3_wrap_get_data(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length)
{
    return wrap_secretkey_get_CKA_VALUE(map, lengthOnly, material, length);
}
CK_RV aes_wrap_get_data(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length)
{
    return wrap_secretkey_get_CKA_VALUE(map, lengthOnly, material, length);
}
CK_RV sms4_wrap_get_data(const CAttributesMap& map, bool lengthOnly, DerBytes* material, CK_ULONG* length)
{
    return wrap_secretkey_get_CKA_VALUE(map, lengthOnly, material, length);
}

// Callers must expect nullptr, the answer for a key type without a wrap function. DES and CDMF
// share one, and the unwrapping below likewise gives both 8 bytes.
WrapGetData WrapFunctionOf(CK_KEY_TYPE keyType)
{
    switch (keyType) {
    case CKK_RSA: return rsa_priv_wrap_get_data;
    case CKK_DSA: return dsa_priv_wrap_get_data;
    case CKK_GENERIC_SECRET: return generic_secret_wrap_get_data;
    case CKK_DES:
    case CKK_CDMF: return des_wrap_get_data;
    case CKK_DES3: return des3_wrap_get_data;
    case CKK_AES: return aes_wrap_get_data;
    case CKK_SMS4: return sms4_wrap_get_data;
    default: return nullptr;
    }
}

CK_RV ckm_priv_key_unwrap(CAttributesMap& map, CK_KEY_TYPE keyType, const CK_BYTE* material, CK_ULONG length)
{
    if (!material) return CKR_FUNCTION_FAILED;
    // This result stands for a key type other than RSA or DSA, which reaches no decoder.
    CK_RV rv = CKR_WRAPPED_KEY_INVALID;
    if (keyType == CKK_RSA) rv = ber_decode_RSAPrivateKey(material, length, map);
    else if (keyType == CKK_DSA) rv = ber_decode_DSAPrivateKey(material, length, map);
    if (rv != CKR_OK) return rv;
    return UnwrappedFlags(map);
}

// The types listed here take their length from CKA_VALUE_LEN through GenericSecret; for the others
// ckm_secret_key_unwrap fixes the length or limits the choice.
bool IsVariableLengthSecret(CK_KEY_TYPE keyType)
{
    switch (keyType) {
    case CKK_GENERIC_SECRET:
    case CKK_RC2:
    case CKK_RC4:
    case CKK_CAST:
    case CKK_CAST3:
    case CKK_CAST5:
    case CKK_RC5: return true;
    default: return false;
    }
}

CK_RV ckm_secret_key_unwrap(CAttributesMap& map, CK_KEY_TYPE keyType, const CK_BYTE* material, CK_ULONG length,
                            bool fromEnd)
{
    if (!material) return CKR_FUNCTION_FAILED;
    CK_RV rv = CKR_WRAPPED_KEY_INVALID;
    if (IsVariableLengthSecret(keyType)) {
        rv = GenericSecret(map, material, length, fromEnd);
        if (rv != CKR_OK) return rv;
        return UnwrappedFlags(map);
    }
    switch (keyType) {
    case CKK_DES:
    case CKK_CDMF: rv = StoreValue(map, material, length, 8, fromEnd); break;
    case CKK_DES3: rv = StoreValue(map, material, length, 24, fromEnd); break;
    case CKK_SMS4: rv = StoreValue(map, material, length, 16, fromEnd); break;
    case CKK_AES: {
        // The length the template asked for.
        CK_ULONG keyLen = map.GetAttr_Val<CK_ULONG>(CKA_VALUE_LEN);
        // A value of kAllOnes selects the 16-byte default. Zero does not mean the whole material
        // here, as it does in GenericSecret, but is refused below.
        if (keyLen == kAllOnes) keyLen = 16;
        if (keyLen != 16 && keyLen != 24 && keyLen != 32) return CKR_ATTRIBUTE_VALUE_INVALID;
        rv = StoreValue(map, material, length, keyLen, fromEnd);
        break;
    }
    default: break;
    }
    if (rv != CKR_OK) return rv;
    return UnwrappedFlags(map);
}

CK_RV get_private_key_type(const CK_BYTE* material, CK_ULONG length, CK_KEY_TYPE* keyType)
{
    if (!material || !keyType) return CKR_FUNCTION_FAILED;
    ByteSpan algorithm, privateKey;
    if (CK_RV rv = ber_decode_PrivateKeyInfo(material, length, &algorithm, &privateKey)) return rv;
    // The algorithm field may carry parameters after the identifier, so only its beginning is
    // compared. The length test comes first to keep memcmp inside the span.
    auto startsWith = [&](const CK_BYTE* oid, CK_ULONG oidLen) {
        return algorithm.len >= oidLen && memcmp(algorithm.data, oid, oidLen) == 0;
    };
    if (startsWith(ber_rsaEncryption, ber_rsaEncryptionLen)) *keyType = CKK_RSA;
    else if (startsWith(ber_idDSA, ber_idDSALen)) *keyType = CKK_DSA;
    else return CKR_TEMPLATE_INCOMPLETE;
    return CKR_OK;
}

}  // namespace p11
