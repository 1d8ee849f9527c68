// TemplateEngine.h - the attribute templates every object passes through:
// default attributes of its class and key type, the attributes an operation
// needs, the rules for each attribute a caller supplies, and which
// attributes may be read back. Dispatches on the class and the subclass (key
// type or certificate type) to a family of layered template sets
// (TemplateLayers.h).
#ifndef P11_TEMPLATE_ENGINE_H
#define P11_TEMPLATE_ENGINE_H

#include "qx_pkcs11.h"

namespace p11 {

class CAttributesMap;

// Why a template is applied (operation codes).
constexpr CK_ULONG TEMPLATE_COPY = 1;  // copying, and objects rebuilt from the key
constexpr CK_ULONG TEMPLATE_CREATE = 2;
constexpr CK_ULONG TEMPLATE_KEYGEN = 4;
constexpr CK_ULONG TEMPLATE_MODIFY = 8;
constexpr CK_ULONG TEMPLATE_DERIVE = 16;
constexpr CK_ULONG TEMPLATE_UNWRAP = 32;

// Common defaults, then those of the class and subclass. CKR_ATTRIBUTE_VALUE_INVALID
// for an unsupported class or key type.
CK_RV template_add_default_attributes(CAttributesMap& map, CK_OBJECT_CLASS cls, CK_ULONG subClass,
                                      CK_ULONG operation);
// CKR_TEMPLATE_INCOMPLETE for a missing required attribute (CKR_ATTRIBUTE_READ_ONLY
// for one the operation forbids); CKR_ATTRIBUTE_VALUE_INVALID for an unsupported
// class or key type.
CK_RV template_check_required_attributes(const CAttributesMap& map, CK_OBJECT_CLASS cls, CK_ULONG subClass,
                                         CK_ULONG operation);
// The rule of one supplied attribute: 0, CKR_ATTRIBUTE_READ_ONLY,
// CKR_ATTRIBUTE_VALUE_INVALID, CKR_TEMPLATE_INCONSISTENT (no layer takes the
// type), CKR_ATTRIBUTE_TYPE_INVALID / CKR_ATTRIBUTE_VALUE_INVALID for
// unsupported subclasses. Big integers lose their leading zero bytes in place.
CK_RV template_validate_attribute(CK_ATTRIBUTE* attribute, CK_OBJECT_CLASS cls, CK_ULONG subClass,
                                  CK_ULONG operation);
// template_validate_attribute for every attribute of the map (ascending
// type); the first failure.
CK_RV template_validate_attributes(CAttributesMap& map, CK_OBJECT_CLASS cls, CK_ULONG subClass, CK_ULONG operation);
// True when the attribute may be read from the object.
bool template_check_exportability(const CAttributesMap& map, CK_ATTRIBUTE_TYPE type);

// The common layer on its own.
CK_RV template_check_required_base_attributes(const CAttributesMap& map, CK_ULONG operation);
CK_RV template_set_default_common_attributes(CAttributesMap& map);
CK_RV template_validate_base_attribute(const CK_ATTRIBUTE* attribute, CK_ULONG operation);

}  // namespace p11

#endif  // P11_TEMPLATE_ENGINE_H
