// TemplateLayers.cpp - walking a template set through its layers.
#include "templates/TemplateLayers.h"

#include <string.h>

#include "attr/AttributesMap.h"
#include "common/SharedRoutines.h"

namespace p11 {

namespace {

// The lower bound is tested first, so v - min cannot wrap, and a step of 0 or 1 skips the modulo,
// so nothing divides by zero. With min 16, max 32 and step 8, 24 passes (8 % 8 = 0) and 20 fails
// (4 % 8 = 4).
bool InSteps(CK_ULONG v, const ValueRule& rule)
{
    return v >= rule.min && v <= rule.max && (rule.step <= 1 || (v - rule.min) % rule.step == 0);
}

// CK_BBOOL values are one byte; another length is no boolean.
bool ReadBool(const CK_ATTRIBUTE& attribute, bool* value)
{
    if (attribute.ulValueLen != 1 || !attribute.pValue) return false;
    *value = *static_cast<const CK_BYTE*>(attribute.pValue) != CK_FALSE;
    return true;
}

bool ReadULong(const CK_ATTRIBUTE& attribute, CK_ULONG* value)
{
    if (attribute.ulValueLen != sizeof(CK_ULONG) || !attribute.pValue) return false;
    // Copied bytewise because a caller's buffer need not be aligned for a CK_ULONG.
    memcpy(value, attribute.pValue, sizeof *value);
    return true;
}

CK_RV CheckValue(CK_ATTRIBUTE* attribute, const ValueRule& rule, CK_ULONG operation)
{
    switch (rule.kind) {
    case ValueRule::Any: return CKR_OK;
    case ValueRule::Bytes:
        if (!InSteps(attribute->ulValueLen, rule)) return CKR_ATTRIBUTE_VALUE_INVALID;
        // The length was checked with its leading zeros still counted; stripping first would
        // refuse a fixed-length value that starts with a zero byte.
        if (rule.bigInt) remove_leading_zeros(attribute);
        return CKR_OK;
    case ValueRule::ULong: {
        CK_ULONG v = 0;
        return ReadULong(*attribute, &v) && InSteps(v, rule) ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
    }
    case ValueRule::CertificateType: {
        CK_ULONG v = 0;
        if (!ReadULong(*attribute, &v)) return CKR_ATTRIBUTE_VALUE_INVALID;
        return v == CKC_X_509 || v == CKC_X_509_ATTR_CERT || v >= CKC_VENDOR_DEFINED ? CKR_OK
                                                                                   : CKR_ATTRIBUTE_VALUE_INVALID;
    }
    case ValueRule::OnlyTrueOutside:
    case ValueRule::OnlyFalseOutside: {
        bool v = false;
        if (!ReadBool(*attribute, &v)) return CKR_ATTRIBUTE_VALUE_INVALID;
        // A malformed boolean has already failed, even in a free operation. Outside these, a
        // well-formed but disallowed value is read-only, not invalid.
        if (operation & rule.freeOps) return CKR_OK;
        const bool allowed = rule.kind == ValueRule::OnlyTrueOutside ? v : !v;
        return allowed ? CKR_OK : CKR_ATTRIBUTE_READ_ONLY;
    }
    }
    // Reached only by a kind outside the enum, which is refused rather than let through.
    return CKR_ATTRIBUTE_VALUE_INVALID;
}

CK_RV StoreDefault(CAttributesMap& map, const DefaultAttr& d)
{
    switch (d.kind) {
    case DefaultAttr::Empty: return map.SetAttr(d.type);
    case DefaultAttr::Bool: return map.SetAttr_Val(d.type, static_cast<CK_BYTE>(d.value ? CK_TRUE : CK_FALSE));
    case DefaultAttr::ULong: return map.SetAttr_Val(d.type, d.value);
    }
    return CKR_FUNCTION_FAILED;
}

}  // namespace

CK_RV ApplyDefaults(const TemplateLayer& top, CAttributesMap& map)
{
    // Lowest layer first, so that each set's own defaults win.
    std::vector<const TemplateLayer*> chain;
    // The walk stops before the layer that has nothing below it, so passing the common layer
    // itself adds no defaults.
    for (const TemplateLayer* layer = &top; layer && layer->below; layer = layer->below) chain.push_back(layer);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const DefaultAttr& d : (*it)->defaults)
            if (CK_RV rv = StoreDefault(map, d)) return rv;
    return CKR_OK;
}

CK_RV CheckRequired(const TemplateLayer& top, const CAttributesMap& map, CK_ULONG operation)
{
    for (const TemplateLayer* layer = &top; layer; layer = layer->below) {
        // The hook runs before its own layer's table. When it reports done, that table and the
        // layers below are skipped too, so it must have settled everything they would require.
        if (layer->customRequired) {
            bool done = false;
            if (CK_RV rv = layer->customRequired(map, operation, &done)) return rv;
            if (done) return CKR_OK;
        }
        for (const RequiredAttr& r : layer->required) {
            // Both sides are bit masks: an entry for create and unwrap (2 | 32 = 34) is skipped
            // for key generation, as 4 & 34 is 0.
            if (!(operation & r.ops)) continue;
            const bool present = map.IsAttrExist(r.type);
            if (r.forbidden && present) return CKR_ATTRIBUTE_READ_ONLY;
            if (!r.forbidden && !present) return CKR_TEMPLATE_INCOMPLETE;
        }
    }
    return CKR_OK;
}

CK_RV ValidateAttribute(const TemplateLayer& top, CK_ATTRIBUTE* attribute, CK_ULONG operation)
{
    if (!attribute) return CKR_FUNCTION_FAILED;
    for (const TemplateLayer* layer = &top; layer; layer = layer->below) {
        // The first layer that lists the type decides alone. An upper rule hides a lower one for
        // the same type, and a refusal is never retried further down.
        for (const AttrRule& r : layer->rules) {
            if (r.type != attribute->type) continue;
            // Tested before the value, so a rule with kNoOps answers read-only whatever the caller
            // supplied.
            if (!(operation & r.ops)) return CKR_ATTRIBUTE_READ_ONLY;
            return CheckValue(attribute, r.rule, operation);
        }
    }
    return CKR_TEMPLATE_INCONSISTENT;
}

}  // namespace p11
