// TemplateEngine.cpp - the four dispatchers and the common layer's own
// functions.
#include "templates/TemplateEngine.h"

#include "attr/AttributesMap.h"
#include "templates/TemplateLayers.h"

namespace p11 {

namespace {

// The set of a class and subclass, or why there is none.
struct Selection {
    // Test the status before using the layer: the Unsupported values come with a null one.
    // VendorCertificate does have a layer, but only the required check uses it.
    enum Status { Found, VendorCertificate, UnsupportedPublicKeyType, UnsupportedPrivateKeyType,
                  UnsupportedSecretKeyType, UnsupportedClass } status;
    const TemplateLayer* layer;
};

// The subclass is read according to the class: a certificate type for certificates, a key type for
// keys, and ignored for data and the SM2 key classes. CKO_PUBLIC_KEY with CKK_SM2 therefore ends
// at the same set as CKO_SM2_PUBLIC_KEY.
Selection Select(CK_OBJECT_CLASS cls, CK_ULONG subClass)
{
    switch (cls) {
    case CKO_DATA: return {Selection::Found, &DataLayer()};
    case CKO_CERTIFICATE:
    case CKO_SM2_CERTIFICATE:
        if (subClass == CKC_X_509 || subClass == CKC_X_509_ATTR_CERT) return {Selection::Found, &X509Layer()};
        return {Selection::VendorCertificate, &CertificateLayer()};
    case CKO_PUBLIC_KEY:
        if (const TemplateLayer* layer = PublicKeyTypeLayer(subClass)) return {Selection::Found, layer};
        return {Selection::UnsupportedPublicKeyType, nullptr};
    case CKO_PRIVATE_KEY:
        if (const TemplateLayer* layer = PrivateKeyTypeLayer(subClass)) return {Selection::Found, layer};
        return {Selection::UnsupportedPrivateKeyType, nullptr};
    case CKO_SECRET_KEY:
        if (const TemplateLayer* layer = SecretKeyTypeLayer(subClass)) return {Selection::Found, layer};
        return {Selection::UnsupportedSecretKeyType, nullptr};
    case CKO_SM2_PUBLIC_KEY: return {Selection::Found, &Sm2PublicLayer()};
    case CKO_SM2_PRIVATE_KEY: return {Selection::Found, &Sm2PrivateLayer()};
    default: return {Selection::UnsupportedClass, nullptr};
    }
}

bool IsPrivateClass(CK_OBJECT_CLASS cls)
{
    return cls == CKO_PRIVATE_KEY || cls == CKO_SM2_PRIVATE_KEY;
}

}  // namespace

// The common defaults go in before the class is looked at, so the map has already changed when an
// unsupported class or key type is answered with an error.
CK_RV template_add_default_attributes(CAttributesMap& map, CK_OBJECT_CLASS cls, CK_ULONG subClass, CK_ULONG)
{
    if (CK_RV rv = template_set_default_common_attributes(map)) return rv;
    const Selection s = Select(cls, subClass);
    switch (s.status) {
    case Selection::Found: return ApplyDefaults(*s.layer, map);
    case Selection::VendorCertificate: return CKR_OK;
    default: return CKR_ATTRIBUTE_VALUE_INVALID;
    }
}

// Run this on the caller's attributes before adding defaults. A generic secret shows why: its
// CKA_VALUE_LEN default of 0 would make the check of a create answer CKR_ATTRIBUTE_READ_ONLY.
CK_RV template_check_required_attributes(const CAttributesMap& map, CK_OBJECT_CLASS cls, CK_ULONG subClass,
                                         CK_ULONG operation)
{
    const Selection s = Select(cls, subClass);
    if (s.status != Selection::Found && s.status != Selection::VendorCertificate) return CKR_ATTRIBUTE_VALUE_INVALID;
    return CheckRequired(*s.layer, map, operation);
}

// The error depends on what was unsupported: a private or secret key type gives
// CKR_ATTRIBUTE_TYPE_INVALID, a public key type or a class CKR_ATTRIBUTE_VALUE_INVALID. Vendor
// certificates have every attribute refused here.
CK_RV template_validate_attribute(CK_ATTRIBUTE* attribute, CK_OBJECT_CLASS cls, CK_ULONG subClass,
                                  CK_ULONG operation)
{
    const Selection s = Select(cls, subClass);
    switch (s.status) {
    case Selection::Found: return ValidateAttribute(*s.layer, attribute, operation);
    case Selection::VendorCertificate:
    case Selection::UnsupportedPrivateKeyType:
    case Selection::UnsupportedSecretKeyType: return CKR_ATTRIBUTE_TYPE_INVALID;
    default: return CKR_ATTRIBUTE_VALUE_INVALID;
    }
}

// Meant for attributes the caller gave. Defaults such as CKA_LOCAL, which no operation may give,
// would fail their own rules.
CK_RV template_validate_attributes(CAttributesMap& map, CK_OBJECT_CLASS cls, CK_ULONG subClass, CK_ULONG operation)
{
    return map.CheckEach(
        [&](CK_ATTRIBUTE* attribute) { return template_validate_attribute(attribute, cls, subClass, operation); });
}

// True means the attribute may be shown. A key that is not sensitive and is extractable shows
// everything; otherwise just the secret parts are held back, so a sensitive RSA key still shows
// CKA_MODULUS but not CKA_PRIME_1.
bool template_check_exportability(const CAttributesMap& map, CK_ATTRIBUTE_TYPE type)
{
    const CK_OBJECT_CLASS cls = map.GetClass();
    if (!IsPrivateClass(cls) && cls != CKO_SECRET_KEY) return true;
    if (map.GetAttr_Val<CK_BYTE>(CKA_SENSITIVE) == CK_FALSE && map.GetAttr_Val<CK_BYTE>(CKA_EXTRACTABLE) != CK_FALSE)
        return true;
    if (cls == CKO_SECRET_KEY) return type != CKA_VALUE;
    const CK_KEY_TYPE keyType = map.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE);
    // An SM2 key can be marked by its class or by its key type, so both are tested before the
    // switch.
    if (cls == CKO_SM2_PRIVATE_KEY || keyType == CKK_SM2) return type != CKA_VALUE;
    switch (keyType) {
    case CKK_RSA:
        return type != CKA_PRIVATE_EXPONENT && type != CKA_PRIME_1 && type != CKA_PRIME_2 &&
               type != CKA_EXPONENT_1 && type != CKA_EXPONENT_2 && type != CKA_COEFFICIENT;
    case CKK_DSA:
    case CKK_DH:
    case CKK_EC:
    case CKK_KEA: return type != CKA_VALUE;
    default: return true;
    }
}

// Needs no class, so it can be used to find out whether a create names CKA_CLASS at all.
CK_RV template_check_required_base_attributes(const CAttributesMap& map, CK_ULONG operation)
{
    return CheckRequired(CommonLayer(), map, operation);
}

// Flags are stored as single bytes, the size of a CK_BBOOL. A failure stops the loop and leaves
// the defaults set so far in the map.
CK_RV template_set_default_common_attributes(CAttributesMap& map)
{
    for (const DefaultAttr& d : CommonLayer().defaults) {
        const CK_RV rv = d.kind == DefaultAttr::Empty
                             ? map.SetAttr(d.type)
                             : map.SetAttr_Val(d.type, static_cast<CK_BYTE>(d.value ? CK_TRUE : CK_FALSE));
        if (rv != CKR_OK) return rv;
    }
    return CKR_OK;
}

CK_RV template_validate_base_attribute(const CK_ATTRIBUTE* attribute, CK_ULONG operation)
{
    if (!attribute) return CKR_FUNCTION_FAILED;
    // ValidateAttribute takes a pointer it could write through, so it gets a copy of the struct.
    // The copy is shallow: pValue still points to the caller's buffer.
    CK_ATTRIBUTE copy = *attribute;
    return ValidateAttribute(CommonLayer(), &copy, operation);
}

}  // namespace p11
