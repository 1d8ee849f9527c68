// TemplateLayers.h - one template set as data: the defaults it adds, the
// attributes it requires per operation and the rule of each attribute type
// it handles, with the layer below that takes every other type (common ->
// key -> public / private / secret key -> key type). The engine walks a set
// and its layers; only the few rules that are not table-shaped are code.
#ifndef P11_TEMPLATE_LAYERS_H
#define P11_TEMPLATE_LAYERS_H

#include <vector>

#include "templates/TemplateEngine.h"

namespace p11 {

constexpr CK_ULONG kAllOps = TEMPLATE_COPY | TEMPLATE_CREATE | TEMPLATE_KEYGEN | TEMPLATE_MODIFY |
                             TEMPLATE_DERIVE | TEMPLATE_UNWRAP;
constexpr CK_ULONG kNoOps = 0;

// A default attribute: empty, a CK_BBOOL or a CK_ULONG.
struct DefaultAttr {
    enum Kind { Empty, Bool, ULong } kind;
    CK_ATTRIBUTE_TYPE type;
    CK_ULONG value;
};
inline DefaultAttr Empty(CK_ATTRIBUTE_TYPE t) { return {DefaultAttr::Empty, t, 0}; }
inline DefaultAttr Flag(CK_ATTRIBUTE_TYPE t, bool v) { return {DefaultAttr::Bool, t, v ? 1UL : 0UL}; }
inline DefaultAttr Number(CK_ATTRIBUTE_TYPE t, CK_ULONG v) { return {DefaultAttr::ULong, t, v}; }

// A required attribute: present in the operations of `ops`; or, as
// Forbidden, absent there (CKR_ATTRIBUTE_READ_ONLY).
struct RequiredAttr {
    CK_ATTRIBUTE_TYPE type;
    CK_ULONG ops;
    bool forbidden;
};
inline RequiredAttr Needs(CK_ATTRIBUTE_TYPE t, CK_ULONG ops) { return {t, ops, false}; }
inline RequiredAttr Forbidden(CK_ATTRIBUTE_TYPE t, CK_ULONG ops) { return {t, ops, true}; }

// The value rule of an attribute a caller supplies.
struct ValueRule {
    enum Kind {
        Any,                 // any value
        Bytes,               // length min..max in steps of `step`; bigInt strips leading zeros after
        ULong,               // 8 bytes holding min..max in steps of `step`
        CertificateType,     // 8 bytes holding 0, 1 or a vendor type
        OnlyTrueOutside,     // CK_BBOOL: any value in `freeOps`, afterwards only true (else read-only)
        OnlyFalseOutside,    // CK_BBOOL: any value in `freeOps`, afterwards only false (else read-only)
    } kind;
    CK_ULONG min, max, step;
    bool bigInt;
    CK_ULONG freeOps;
};
inline ValueRule AnyValue() { return {ValueRule::Any, 0, 0, 1, false, 0}; }
inline ValueRule BigInt() { return {ValueRule::Bytes, 0, ~0UL, 1, true, 0}; }
inline ValueRule Length(CK_ULONG min, CK_ULONG max, CK_ULONG step = 1, bool bigInt = false)
{
    return {ValueRule::Bytes, min, max, step, bigInt, 0};
}
inline ValueRule NumberIn(CK_ULONG min, CK_ULONG max, CK_ULONG step = 1) { return {ValueRule::ULong, min, max, step, false, 0}; }

// An attribute type the layer handles: allowed in `ops` (else read-only),
// then its value rule (else value invalid).
struct AttrRule {
    CK_ATTRIBUTE_TYPE type;
    CK_ULONG ops;
    ValueRule rule;
};

class CAttributesMap;

struct TemplateLayer {
    const TemplateLayer* below;  // null: the common layer, whose unknown types are inconsistent
    std::vector<DefaultAttr> defaults;
    std::vector<RequiredAttr> required;
    std::vector<AttrRule> rules;
    // A required rule that is not table-shaped (generic secret keys): sets
    // *done when the check ends here.
    CK_RV (*customRequired)(const CAttributesMap& map, CK_ULONG operation, bool* done) = nullptr;
};

// The layers below the key types, and the object classes.
const TemplateLayer& CommonLayer();
const TemplateLayer& KeyLayer();
const TemplateLayer& PublicKeyLayer();
const TemplateLayer& PrivateKeyLayer();
const TemplateLayer& SecretKeyLayer();
const TemplateLayer& DataLayer();
const TemplateLayer& CertificateLayer();
const TemplateLayer& X509Layer();
// The key-type sets; null for a key type the class does not support.
const TemplateLayer* PublicKeyTypeLayer(CK_KEY_TYPE keyType);
const TemplateLayer* PrivateKeyTypeLayer(CK_KEY_TYPE keyType);
const TemplateLayer* SecretKeyTypeLayer(CK_KEY_TYPE keyType);
const TemplateLayer& Sm2PublicLayer();
const TemplateLayer& Sm2PrivateLayer();

// Walking a set: defaults from the lowest layer up to `top` (common excluded:
// the engine adds it first), required from `top` down, the rule of one
// attribute from `top` down.
CK_RV ApplyDefaults(const TemplateLayer& top, CAttributesMap& map);
CK_RV CheckRequired(const TemplateLayer& top, const CAttributesMap& map, CK_ULONG operation);
CK_RV ValidateAttribute(const TemplateLayer& top, CK_ATTRIBUTE* attribute, CK_ULONG operation);

}  // namespace p11

#endif  // P11_TEMPLATE_LAYERS_H
