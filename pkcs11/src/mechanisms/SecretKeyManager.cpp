// SecretKeyManager.cpp - secret-key generation, wrapping, unwrapping and
// derivation.
#include "mechanisms/SecretKeyManager.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "SecureBuffer.h"
#include "attr/AttributesMap.h"
#include "common/SharedRoutines.h"
#include "keys/WrapMaterial.h"
#include "mechanisms/Managers.h"
#include "mechanisms/MechanismList.h"
#include "objects/P11Object.h"
#include "sessions/Session.h"
#include "slots/Slot.h"
#include "templates/TemplateEngine.h"
#include "token/ObjectManager.h"
#include "token/TokenStep.h"

namespace p11 {

namespace {

// What a wrapping mechanism takes: the classes of the wrapped key, and the
// block the material is filled up to with zero bytes (0: as it is).
struct WrapRule {
    CK_MECHANISM_TYPE mechanism;
    bool secretOnly;
    CK_ULONG fillTo;
};
const WrapRule kWrapRules[] = {
    {CKM_RSA_PKCS, true, 0},      {CKM_RSA_X_509, true, 0},    {CKM_DES_ECB, true, 8},
    {CKM_DES_CBC, true, 8},       {CKM_DES3_ECB, true, 8},     {CKM_DES3_CBC, true, 8},
    {CKM_AES_ECB, true, 16},      {CKM_AES_CBC, true, 16},     {CKM_SMS4_ECB, true, 16},
    {CKM_SMS4_CBC, true, 16},     {CKM_SM2_ENCRYPT, true, 0},  {CKM_SM2, true, 0},
    {CKM_DES_CBC_PAD, false, 0},  {CKM_DES3_CBC_PAD, false, 0}, {CKM_AES_CBC_PAD, false, 0},
    {CKM_SMS4_CBC_PAD, false, 0},
};

// The class an unwrapping mechanism makes (0: secret or private key).
struct UnwrapRule {
    CK_MECHANISM_TYPE mechanism;
    CK_OBJECT_CLASS cls;
};
constexpr CK_OBJECT_CLASS kAnyKeyClass = 0;
const UnwrapRule kUnwrapRules[] = {
    {CKM_DES_CBC_PAD, kAnyKeyClass},  {CKM_DES3_CBC_PAD, kAnyKeyClass}, {CKM_AES_CBC_PAD, kAnyKeyClass},
    {CKM_SMS4_CBC_PAD, kAnyKeyClass}, {CKM_RSA_PKCS, CKO_SECRET_KEY},   {CKM_RSA_X_509, CKO_SECRET_KEY},
    {CKM_DES_ECB, CKO_SECRET_KEY},    {CKM_DES_CBC, CKO_SECRET_KEY},    {CKM_DES3_ECB, CKO_SECRET_KEY},
    {CKM_DES3_CBC, CKO_SECRET_KEY},   {CKM_AES_ECB, CKO_SECRET_KEY},    {CKM_AES_CBC, CKO_SECRET_KEY},
    {CKM_SMS4_ECB, CKO_SECRET_KEY},   {CKM_SMS4_CBC, CKO_SECRET_KEY},   {CKM_SM2_ENCRYPT, CKO_PRIVATE_KEY},
};

const WrapRule* WrapRuleOf(CK_MECHANISM_TYPE mechanism)
{
    for (const WrapRule& rule : kWrapRules)
        if (rule.mechanism == mechanism) return &rule;
    return nullptr;
}

const UnwrapRule* UnwrapRuleOf(CK_MECHANISM_TYPE mechanism)
{
    for (const UnwrapRule& rule : kUnwrapRules)
        if (rule.mechanism == mechanism) return &rule;
    return nullptr;
}

bool IsTrue(const CAttributesMap& map, CK_ATTRIBUTE_TYPE type)
{
    return map.GetAttr_Val<CK_BYTE>(type) == CK_TRUE;
}

// Ends an encryption or decryption context of the key manager's own.
struct ContextCleanup {
    EncrDecrContext& ctx;
    ~ContextCleanup() { encr_mgr_cleanup(ctx); }
};


// The unwrapping template's screen: the attributes with a fixed-size value
// (class, flags, key type, value length) must not be empty.
CK_RV ScreenUnwrapTemplate(const CAttributesMap& tmpl)
{
    const CK_ATTRIBUTE_TYPE fixedSize[] = {CKA_CLASS,          CKA_TOKEN,           CKA_PRIVATE,       CKA_KEY_TYPE,
                                           CKA_SENSITIVE,      CKA_ENCRYPT,         CKA_DECRYPT,       CKA_WRAP,
                                           CKA_UNWRAP,         CKA_SIGN,            CKA_SIGN_RECOVER,  CKA_VERIFY,
                                           CKA_VERIFY_RECOVER, CKA_DERIVE,          CKA_VALUE_LEN,     CKA_EXTRACTABLE,
                                           CKA_LOCAL,          CKA_NEVER_EXTRACTABLE, CKA_ALWAYS_SENSITIVE, CKA_MODIFIABLE};
    for (CK_ATTRIBUTE_TYPE type : fixedSize) {
        const CAttrCopy attr = tmpl.GetAttr(type);
        if (attr && attr->ulValueLen == 0) return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

CK_RV IsValidateUnWrapKeyParam(const CK_MECHANISM* pMechanism, CAttributesMap& tmpl, CK_OBJECT_CLASS* cls,
                               CK_KEY_TYPE* keyType)
{
    if (!pMechanism) return CKR_FUNCTION_FAILED;
    if (tmpl.IsAttrExist(CKA_VALUE)) return CKR_FUNCTION_FAILED;
    if (CK_RV rv = ScreenUnwrapTemplate(tmpl)) return rv;
    const UnwrapRule* rule = UnwrapRuleOf(pMechanism->mechanism);
    const CK_OBJECT_CLASS standard = pMechanism->mechanism == CKM_SM2_ENCRYPT ? CKO_PRIVATE_KEY : CKO_SECRET_KEY;
    CK_OBJECT_CLASS given = standard;
    if (!tmpl.IsAttrExist(CKA_CLASS)) {
        if (CK_RV rv = tmpl.SetAttr_Val(CKA_CLASS, standard)) return rv;
    } else {
        given = tmpl.GetClass();
        // The padding mechanisms carry private keys (PrivateKeyInfo) as well.
        const bool privateAllowed = rule && rule->cls == kAnyKeyClass && given == CKO_PRIVATE_KEY;
        if (given != standard && !privateAllowed) return CKR_TEMPLATE_INCONSISTENT;
    }
    if (!tmpl.IsAttrExist(CKA_KEY_TYPE)) return CKR_TEMPLATE_INCOMPLETE;
    *keyType = tmpl.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE);
    if (IsTrue(tmpl, CKA_LOCAL) || IsTrue(tmpl, CKA_ALWAYS_SENSITIVE) || IsTrue(tmpl, CKA_NEVER_EXTRACTABLE))
        return CKR_TEMPLATE_INCONSISTENT;
    if (!tmpl.IsAttrExist(CKA_DERIVE))
        if (CK_RV rv = tmpl.SetAttr_Val(CKA_DERIVE, static_cast<CK_BYTE>(CK_FALSE))) return rv;
    if (!tmpl.IsAttrExist(CKA_TOKEN))
        if (CK_RV rv = tmpl.SetAttr_Val(CKA_TOKEN, static_cast<CK_BYTE>(CK_FALSE))) return rv;
    if (!rule) return CKR_MECHANISM_INVALID;
    if (rule->cls != kAnyKeyClass && rule->cls != given) return CKR_TEMPLATE_INCONSISTENT;
    *cls = given;
    return CKR_OK;
}

CK_RV IsValidateWrapKeyParam(const CK_MECHANISM* pMechanism, const CP11Object& key, CK_KEY_TYPE* keyType,
                             const WrapRule** rule)
{
    const CAttributesMap& attrs = key.attributes;
    if (!attrs.IsAttrExist(CKA_CLASS)) return CKR_KEY_NOT_WRAPPABLE;
    if (!IsTrue(attrs, CKA_EXTRACTABLE)) return CKR_KEY_UNEXTRACTABLE;
    *rule = WrapRuleOf(pMechanism->mechanism);
    if (!*rule) return CKR_MECHANISM_INVALID;
    if ((*rule)->secretOnly && attrs.GetClass() != CKO_SECRET_KEY) return CKR_KEY_NOT_WRAPPABLE;
    if (!attrs.IsAttrExist(CKA_KEY_TYPE)) return CKR_KEY_NOT_WRAPPABLE;
    *keyType = attrs.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE);
    return CKR_OK;
}

// The padding mechanisms decrypt the wrapped bytes as plain CBC; the
// padding is then checked without a branch on what it holds.
struct PaddedUnwrap {
    CK_MECHANISM_TYPE padded;
    CK_MECHANISM_TYPE plain;
    CK_ULONG block;
};
const PaddedUnwrap kPaddedUnwraps[] = {
    {CKM_DES_CBC_PAD, CKM_DES_CBC, 8},
    {CKM_DES3_CBC_PAD, CKM_DES3_CBC, 8},
    {CKM_AES_CBC_PAD, CKM_AES_CBC, 16},
    {CKM_SMS4_CBC_PAD, CKM_SMS4_CBC, 16},
};

const PaddedUnwrap* PaddedUnwrapOf(CK_MECHANISM_TYPE mechanism)
{
    for (const PaddedUnwrap& row : kPaddedUnwraps)
        if (row.padded == mechanism) return &row;
    return nullptr;
}

// Failures of a decryption that do not come from the bytes decrypted: they
// are answered as they are.
bool OutsideTheBytes(CK_RV rv)
{
    switch (rv) {
    case CKR_HOST_MEMORY:
    case CKR_DEVICE_ERROR:
    case CKR_DEVICE_MEMORY:
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_FUNCTION_CANCELED:
    case CKR_USER_NOT_LOGGED_IN:
    case CKR_PIN_INCORRECT:
    case CKR_PIN_LOCKED:
        return true;
    default:
        return false;
    }
}

// The decrypted wrapped bytes: `length` of them count (all of them when the
// padding was not whole), `accepted` is 1 when the decryption and the
// padding went well, 0 otherwise.
struct UnwrappedMaterial {
    qx::SecureBytes bytes;
    CK_ULONG length = 0;
    CK_ULONG accepted = 0;
};

// Decrypts the wrapped bytes with the unwrapping key. Only the start of the
// decryption (the key, the mechanism and its parameter) and failures outside
// the bytes end the unwrap here; everything else comes back as material
// that is not accepted, of at least one byte.
CK_RV DecryptWrappedKey(CSession& session, const CK_MECHANISM& mechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                        const CK_BYTE* wrapped, CK_ULONG wrappedLen, UnwrappedMaterial* out)
{
    const PaddedUnwrap* padded = PaddedUnwrapOf(mechanism.mechanism);
    CK_MECHANISM decrypting = mechanism;
    if (padded) decrypting.mechanism = padded->plain;
    EncrDecrContext ctx;
    ContextCleanup cleanup{ctx};
    if (CK_RV rv = decr_mgr_init(session, ctx, kOperationUnwrap, &decrypting, hUnwrappingKey)) return rv;
    CK_ULONG length = 0;
    CK_RV rv = decr_mgr_decrypt(session, true, ctx, wrapped, wrappedLen, nullptr, &length);
    // The room: the answer of the size query, never less than the input (a
    // plain CBC decryption gives as many bytes as it takes).
    const CK_ULONG room = std::max<CK_ULONG>(std::max<CK_ULONG>(length, wrappedLen), 1);
    try {
        out->bytes.assign(room, 0);
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    }
    if (rv == CKR_OK) {
        length = room;
        rv = decr_mgr_decrypt(session, false, ctx, wrapped, wrappedLen, out->bytes.data(), &length);
    }
    if (rv != CKR_OK && OutsideTheBytes(rv)) return rv;
    CK_ULONG accepted = static_cast<CK_ULONG>(rv == CKR_OK) & static_cast<CK_ULONG>(length <= room);
    length = accepted ? length : room;
    if (padded) {
        CK_ULONG plain = 0;
        accepted &= check_pkcs_padding(out->bytes.data(), length, padded->block, &plain);
        length = plain;
    }
    out->length = length;
    out->accepted = accepted;
    return CKR_OK;
}

}  // namespace

bool WrapsKeys(CK_MECHANISM_TYPE mechanism)
{
    return WrapRuleOf(mechanism) != nullptr;
}

bool UnwrapsKeys(CK_MECHANISM_TYPE mechanism)
{
    return UnwrapRuleOf(mechanism) != nullptr;
}

CK_RV IsValidateGenKeyParam(const CK_MECHANISM* pMechanism, const CAttributesMap& tmpl, CK_KEY_TYPE* keyType)
{
    if (!pMechanism || !keyType) return CKR_FUNCTION_FAILED;
    if (tmpl.IsAttrExist(CKA_VALUE)) return CKR_FUNCTION_FAILED;
    if (tmpl.IsAttrExist(CKA_CLASS) && tmpl.GetClass() != CKO_SECRET_KEY) return CKR_TEMPLATE_INCONSISTENT;
    const MechanismRow* row = FindMechanism(pMechanism->mechanism);
    if (!row || !row->generateKey) return CKR_MECHANISM_INVALID;
    if (tmpl.IsAttrExist(CKA_KEY_TYPE) && tmpl.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE) != row->keyGenType)
        return CKR_TEMPLATE_INCONSISTENT;
    if (pMechanism->mechanism == CKM_AES_KEY_GEN && !tmpl.IsAttrExist(CKA_VALUE_LEN)) return CKR_FUNCTION_FAILED;
    if (pMechanism->mechanism == CKM_SSL3_PRE_MASTER_KEY_GEN &&
        (!pMechanism->pParameter || pMechanism->ulParameterLen != sizeof(CK_VERSION)))
        return CKR_MECHANISM_PARAM_INVALID;
    *keyType = row->keyGenType;
    return CKR_OK;
}

CK_RV key_mgr_generate_key(CSession& session, const CK_MECHANISM* pMechanism, CAttributesMap& tmpl,
                           CK_OBJECT_HANDLE* phKey)
{
    if (!pMechanism || !phKey) return CKR_FUNCTION_FAILED;
    *phKey = CK_INVALID_HANDLE;
    CTokenStep step(session);
    CK_KEY_TYPE keyType = 0;
    if (CK_RV rv = IsValidateGenKeyParam(pMechanism, tmpl, &keyType)) return rv;
    std::shared_ptr<CP11Object> key;
    if (CK_RV rv = object_mgr_create(session, tmpl, TEMPLATE_KEYGEN, CKO_SECRET_KEY, keyType, &key)) return rv;
    const MechanismRow* row = FindMechanism(pMechanism->mechanism);
    if (CK_RV rv = row->generateKey(session, key->attributes, pMechanism)) return rv;
    CAttributesMap& attrs = key->attributes;
    if (!attrs.IsAttrExist(CKA_SENSITIVE) || !attrs.IsAttrExist(CKA_EXTRACTABLE)) return CKR_FUNCTION_FAILED;
    if (CK_RV rv = attrs.SetAttr_Val(CKA_ALWAYS_SENSITIVE, static_cast<CK_BYTE>(IsTrue(attrs, CKA_SENSITIVE))))
        return rv;
    if (CK_RV rv = attrs.SetAttr_Val(CKA_NEVER_EXTRACTABLE, static_cast<CK_BYTE>(!IsTrue(attrs, CKA_EXTRACTABLE))))
        return rv;
    return object_mgr_create_final(session, key, phKey);
}

CK_RV key_mgr_wrap_key(CSession& session, bool lengthOnly, const CK_MECHANISM* pMechanism,
                       CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey, CK_BYTE* pWrappedKey,
                       CK_ULONG* pulWrappedKeyLen)
{
    if (!pMechanism || !pulWrappedKeyLen) return CKR_FUNCTION_FAILED;
    std::shared_ptr<CP11Object> key = SessionObject(session, hKey);
    if (!SessionObject(session, hWrappingKey) || !key) return CKR_OBJECT_HANDLE_INVALID;
    CK_KEY_TYPE keyType = 0;
    const WrapRule* rule = nullptr;
    if (CK_RV rv = IsValidateWrapKeyParam(pMechanism, *key, &keyType, &rule)) return rv;
    const WrapGetData getData = WrapFunctionOf(keyType);
    if (!getData) return CKR_KEY_NOT_WRAPPABLE;
    DerBytes material;
    CK_ULONG length = 0;
    if (CK_RV rv = getData(key->attributes, lengthOnly, &material, &length)) return rv;
    if (rule->fillTo && length % rule->fillTo) {
        length += rule->fillTo - length % rule->fillTo;
        if (!lengthOnly) {
            try {
                material.resize(length, 0);
            } catch (const std::bad_alloc&) {
                return CKR_HOST_MEMORY;
            }
        }
    }
    EncrDecrContext ctx;
    ContextCleanup cleanup{ctx};
    if (CK_RV rv = encr_mgr_init(session, ctx, kOperationWrap, pMechanism, hWrappingKey)) return rv;
    CK_BYTE none = 0;
    const CK_BYTE* in = material.empty() ? &none : material.data();
    // The room is measured before anything is written into the caller's buffer.
    const CK_ULONG capacity = *pulWrappedKeyLen;
    CK_ULONG needed = 0;
    CK_RV rv = encr_mgr_encrypt(session, true, ctx, in, length, nullptr, &needed);
    if (rv == CKR_OK && !lengthOnly && needed > capacity) rv = CKR_BUFFER_TOO_SMALL;
    if (rv == CKR_OK && !lengthOnly)
        rv = encr_mgr_encrypt(session, false, ctx, in, length, pWrappedKey, pulWrappedKeyLen);
    else if (rv == CKR_OK || rv == CKR_BUFFER_TOO_SMALL)
        *pulWrappedKeyLen = needed;
    if (rv == CKR_OK && *pulWrappedKeyLen > capacity && !lengthOnly) rv = CKR_FUNCTION_FAILED;
    // A mechanism that produced nothing wrapped nothing.
    if (rv == CKR_OK && *pulWrappedKeyLen == 0) rv = CKR_FUNCTION_FAILED;
    return rv;
}

CK_RV key_mgr_unwrap_key(CSession& session, const CK_MECHANISM* pMechanism, CAttributesMap& tmpl,
                         const CK_BYTE* pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_OBJECT_HANDLE hUnwrappingKey,
                         CK_OBJECT_HANDLE* phKey)
{
    if (!pWrappedKey || !phKey) return CKR_FUNCTION_FAILED;
    *phKey = CK_INVALID_HANDLE;
    CK_OBJECT_CLASS cls = 0;
    CK_KEY_TYPE keyType = 0;
    if (CK_RV rv = IsValidateUnWrapKeyParam(pMechanism, tmpl, &cls, &keyType)) return rv;
    if (!SessionObject(session, hUnwrappingKey)) return CKR_OBJECT_HANDLE_INVALID;
    // Everything the template alone decides is answered before the wrapped
    // bytes are looked at. The length of a variable-length secret: given in
    // the unwrap template, set on the new key by the unwrap itself (its
    // templates take CKA_VALUE_LEN only when a key is generated or derived).
    CK_ULONG valueLen = kAllOnes;
    if (cls == CKO_SECRET_KEY && IsVariableLengthSecret(keyType)) {
        const CAttrCopy lenAttr = tmpl.GetAttr(CKA_VALUE_LEN);
        if (!lenAttr || lenAttr->ulValueLen != sizeof(CK_ULONG)) return CKR_FUNCTION_FAILED;
        valueLen = tmpl.GetAttr_Val<CK_ULONG>(CKA_VALUE_LEN);
        tmpl.RemoveAttr(CKA_VALUE_LEN);
    }
    std::shared_ptr<CP11Object> key;
    if (CK_RV rv = object_mgr_create(session, tmpl, TEMPLATE_UNWRAP, cls, keyType, &key)) return rv;
    if (valueLen != kAllOnes) {
        if (CK_RV set = key->attributes.SetAttr_Val(CKA_VALUE_LEN, valueLen)) return set;
    }

    // From here on every failure that the wrapped bytes can cause (their
    // length, the padding, the key material) takes the same steps and
    // answers CKR_WRAPPED_KEY_INVALID, so that an unwrapping key tells
    // nothing about what the bytes decrypt to.
    UnwrappedMaterial material;
    if (CK_RV rv = DecryptWrappedKey(session, *pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, &material))
        return rv;
    CK_ULONG accepted = material.accepted;
    CK_RV rv = CKR_WRAPPED_KEY_INVALID;
    if (cls == CKO_SECRET_KEY) {
        rv = ckm_secret_key_unwrap(key->attributes, keyType, material.bytes.data(), material.length, false);
    } else if (cls == CKO_PRIVATE_KEY) {
        CK_KEY_TYPE found = 0;
        rv = get_private_key_type(material.bytes.data(), material.length, &found);
        accepted &= static_cast<CK_ULONG>(rv == CKR_OK) & static_cast<CK_ULONG>(found == keyType);
        rv = ckm_priv_key_unwrap(key->attributes, keyType, material.bytes.data(), material.length);
    }
    accepted &= static_cast<CK_ULONG>(rv == CKR_OK) & static_cast<CK_ULONG>(material.length != 0);
    if (!accepted) return CKR_WRAPPED_KEY_INVALID;
    return object_mgr_create_final(session, key, phKey);
}

CK_RV key_mgr_derive_key(CSession& session, const CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hBaseKey,
                         CK_OBJECT_HANDLE* phKey, CAttributesMap& tmpl)
{
    if (!pMechanism) return CKR_FUNCTION_FAILED;
    const MechanismRow* row = FindMechanism(pMechanism->mechanism);
    if (!row || !row->derive) return CKR_MECHANISM_INVALID;
    if (pMechanism->mechanism == CKM_SSL3_MASTER_KEY_DERIVE && !phKey) return CKR_FUNCTION_FAILED;
    if (phKey) *phKey = CK_INVALID_HANDLE;
    // Only a key made for it derives others.
    std::shared_ptr<CP11Object> base = SessionObject(session, hBaseKey);
    if (base && !IsTrue(base->attributes, CKA_DERIVE)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    return row->derive(session, pMechanism, hBaseKey, tmpl, phKey);
}

}  // namespace p11
