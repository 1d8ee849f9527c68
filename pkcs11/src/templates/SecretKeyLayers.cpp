// SecretKeyLayers.cpp - the template sets of the secret key types, one row
// each: which default set (the value, or the value and its length), the
// length rule of CKA_VALUE and the rule of CKA_VALUE_LEN.
#include <map>

#include "attr/AttributesMap.h"
#include "templates/TemplateLayers.h"

namespace p11 {

namespace {

constexpr CK_ULONG kCreate = TEMPLATE_CREATE;
constexpr CK_ULONG kKeygenDerive = TEMPLATE_KEYGEN | TEMPLATE_DERIVE;
// A key's value and its length are given when the key is made; a change or
// a copy never replaces them.
constexpr CK_ULONG kWhenMade = TEMPLATE_CREATE | TEMPLATE_KEYGEN | TEMPLATE_DERIVE | TEMPLATE_UNWRAP;

struct SecretKeyRow {
    CK_KEY_TYPE keyType;
    bool withLength;        // the value-and-length set (CKA_VALUE_LEN default 0, required in keygen)
    CK_ULONG valueOps;      // where CKA_VALUE may be given
    ValueRule value;
    bool lengthAllowed;     // false: CKA_VALUE_LEN is refused (no layer takes it)
    CK_ULONG lengthOps;
    ValueRule length;
};

SecretKeyRow WithLength(CK_KEY_TYPE type, CK_ULONG min, CK_ULONG max)
{
    return {type, true, kCreate, Length(min, max), true, kKeygenDerive, NumberIn(min, max)};
}

SecretKeyRow ValueOnly(CK_KEY_TYPE type, CK_ULONG length)
{
    return {type, false, kCreate, Length(length, length), false, kNoOps, AnyValue()};
}

const std::vector<SecretKeyRow>& Rows()
{
    static const std::vector<SecretKeyRow> rows{
        {CKK_GENERIC_SECRET, true, kCreate, AnyValue(), true, kKeygenDerive, AnyValue()},
        WithLength(CKK_RC2, 1, 128),
        WithLength(CKK_RC4, 1, 256),
        ValueOnly(CKK_DES, 8),
        ValueOnly(CKK_DES2, 16),
        ValueOnly(CKK_DES3, 24),
        WithLength(CKK_CAST, 1, 8),
        WithLength(CKK_CAST3, 1, 8),
        WithLength(CKK_CAST5, 1, 16),
        WithLength(CKK_RC5, 0, 255),
        ValueOnly(CKK_IDEA, 16),
        ValueOnly(CKK_SKIPJACK, 12),
        ValueOnly(CKK_BATON, 40),
        ValueOnly(CKK_JUNIPER, 40),
        ValueOnly(CKK_CDMF, 8),
        {CKK_AES, false, kWhenMade, Length(16, 32, 8), true, kWhenMade, NumberIn(16, 32, 8)},
        ValueOnly(CKK_SMS4, 16),
    };
    return rows;
}

// Generic secrets: create needs the value and refuses its length; without
// a length the check ends here.
CK_RV GenericSecretRequired(const CAttributesMap& map, CK_ULONG operation, bool* done)
{
    if ((operation & TEMPLATE_CREATE) && !map.IsAttrExist(CKA_VALUE)) return CKR_TEMPLATE_INCOMPLETE;
    if (map.IsAttrExist(CKA_VALUE_LEN)) {
        if (operation & TEMPLATE_CREATE) return CKR_ATTRIBUTE_READ_ONLY;
        return CKR_OK;  // on to the secret-key layer
    }
    *done = true;
    return CKR_OK;
}

TemplateLayer LayerOf(const SecretKeyRow& row)
{
    TemplateLayer layer{&SecretKeyLayer(), {Empty(CKA_VALUE), Number(CKA_KEY_TYPE, row.keyType)}, {}, {}};
    if (row.keyType == CKK_GENERIC_SECRET) {
        layer.customRequired = GenericSecretRequired;
    } else {
        layer.required.push_back(Needs(CKA_VALUE, TEMPLATE_CREATE));
        if (row.withLength) layer.required.push_back(Needs(CKA_VALUE_LEN, TEMPLATE_KEYGEN));
    }
    if (row.withLength) layer.defaults.push_back(Number(CKA_VALUE_LEN, 0));
    layer.rules.push_back({CKA_VALUE, row.valueOps, row.value});
    if (row.lengthAllowed) layer.rules.push_back({CKA_VALUE_LEN, row.lengthOps, row.length});
    return layer;
}

}  // namespace

const TemplateLayer* SecretKeyTypeLayer(CK_KEY_TYPE keyType)
{
    static const std::map<CK_KEY_TYPE, TemplateLayer> layers = [] {
        std::map<CK_KEY_TYPE, TemplateLayer> made;
        for (const SecretKeyRow& row : Rows()) made.emplace(row.keyType, LayerOf(row));
        return made;
    }();
    auto it = layers.find(keyType);
    return it == layers.end() ? nullptr : &it->second;
}

}  // namespace p11
