// SecretKeyGen.cpp - generation of DES, two- and three-key triple DES, AES
// and SM4 key values into a new key object, from the algorithm library's
// random source. A random source that fails fails the generation: its bytes
// are never used.
#include <string.h>

#include "SecureBuffer.h"
#include "attr/AttributesMap.h"
#include "binding/Algorithms.h"
#include "mechanisms/cipher/BlockCiphers.h"
#include "mechanisms/cipher/DesWeakKeys.h"

namespace p11 {

namespace {

// The value and the three attributes every generated secret key has.
CK_RV StoreKey(CAttributesMap& map, const CK_BYTE* value, CK_ULONG len, CK_KEY_TYPE type)
{
    if (CK_RV rv = map.SetAttr(CKA_VALUE, value, len)) return rv;
    if (CK_RV rv = map.SetAttr_Val(CKA_KEY_TYPE, static_cast<CK_ULONG>(type))) return rv;
    if (CK_RV rv = map.SetAttr_Val(CKA_CLASS, static_cast<CK_ULONG>(CKO_SECRET_KEY))) return rv;
    return map.SetAttr_Val(CKA_LOCAL, static_cast<CK_BYTE>(CK_TRUE));
}

CK_RV RandomKey(CAttributesMap& map, CK_ULONG len, CK_KEY_TYPE type)
{
    CK_BYTE value[32];
    qx::ScopedWipe wipe(value, sizeof value);
    if (len > sizeof value) return CKR_FUNCTION_FAILED;
    if (!alg::Random(value, len)) return CKR_FUNCTION_FAILED;
    return StoreKey(map, value, len, type);
}

}  // namespace

CK_RV ckm_des_key_gen(CAttributesMap& map)
{
    CK_BYTE value[8];
    qx::ScopedWipe wipe(value, sizeof value);
    do {
        if (!alg::Random(value, sizeof value)) return CKR_FUNCTION_FAILED;
    } while (des_check_weak_key(value));
    return StoreKey(map, value, sizeof value, CKK_DES);
}

CK_RV ckm_des2_key_gen(CAttributesMap& map)
{
    return RandomKey(map, 16, CKK_DES2);
}

CK_RV ckm_des3_key_gen(CAttributesMap& map)
{
    return RandomKey(map, 24, CKK_DES3);
}

CK_RV ckm_aes_key_gen(CAttributesMap& map)
{
    CK_ULONG len = map.GetAttr_Val<CK_ULONG>(CKA_VALUE_LEN);
    if (len == kAllOnes) len = 16;
    if (len != 16 && len != 24 && len != 32) return CKR_ATTRIBUTE_VALUE_INVALID;
    return RandomKey(map, len, CKK_AES);
}

CK_RV ckm_sms4_key_gen(CSession&, CAttributesMap& map)
{
    return RandomKey(map, 16, CKK_SMS4);
}

}  // namespace p11
