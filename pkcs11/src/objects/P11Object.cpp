// P11Object.cpp - CP11Object and the object registry.
#include "objects/P11Object.h"

#include <string.h>

#include <new>

#include "HandleRegistry.h"
#include "common/SharedRoutines.h"
#include "templates/TemplateEngine.h"

namespace p11 {

namespace {

// Builds, reads, changes, copies and stores the attribute map behind an object, and keeps the
// process-wide table that turns handles into objects. A new map starts from class defaults or from
// another object's attributes, and the caller's template is joined on top after its checks. Once
// registered, an object is reached by handle or by a walk filtered on its slot and attributes. The
// table holds shared references, so dropping a handle ends the object only when nobody else holds
// it.
qx::HandleRegistry<CP11Object, CK_OBJECT_HANDLE>& Registry()
{
    static qx::HandleRegistry<CP11Object, CK_OBJECT_HANDLE> registry(1);
    return registry;
}

bool KeepsSensitivityHistory(CK_OBJECT_CLASS cls)
{
    // BuildFromAttributes ends early for other classes, so they get neither CKA_ALWAYS_SENSITIVE
    // nor CKA_NEVER_EXTRACTABLE from it.
    return cls == CKO_PRIVATE_KEY || cls == CKO_SM2_PRIVATE_KEY || cls == CKO_SECRET_KEY;
}

}  // namespace

CK_RV SetRsaModulusBits(CAttributesMap& map)
{
    if (map.GetClass() != CKO_PUBLIC_KEY || map.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE) != CKK_RSA) return CKR_OK;
    const CAttrCopy modulus = map.GetAttr(CKA_MODULUS);
    if (!modulus || modulus->ulValueLen == 0) return CKR_OK;  // a key still to be generated
    // Counted from the value itself and set over any count the template brought, so the two agree:
    // 128 bytes with the top bit set give 1024.
    const CK_ULONG bits = big_integer_bits(static_cast<const CK_BYTE*>(modulus->pValue), modulus->ulValueLen);
    return map.SetAttr_Val(CKA_MODULUS_BITS, bits);
}

CK_RV CP11Object::SetAttributes(CAttributesMap& tmpl)
{
    const CK_OBJECT_CLASS cls = GetClass();
    if (cls == kAllOnes) return CKR_FUNCTION_FAILED;
    // Checked before the join, so a rejected template leaves the object as it was.
    if (CK_RV rv = template_validate_attributes(tmpl, cls, GetSubClass(), TEMPLATE_MODIFY)) return rv;
    return attributes.Join(tmpl);
}

CK_RV CP11Object::GetAttributes(CK_ATTRIBUTE_PTR entries, CK_ULONG count) const
{
    // One lock for the whole template: the answers are of one version of the object.
    CLock_AttrMap lock;
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& entry = entries[i];
        // Asked before the look-up, so a sensitive attribute gives away neither its value nor its
        // length. The loop goes on after a failure, since the caller expects every entry answered:
        // a sensitive entry followed by an absent one ends as CKR_ATTRIBUTE_TYPE_INVALID.
        if (!template_check_exportability(attributes, entry.type)) {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_ATTRIBUTE_SENSITIVE;
            continue;
        }
        const bool present = attributes.WithAttr(entry.type, [&](const CK_ATTRIBUTE& stored) {
            if (!entry.pValue) {
                entry.ulValueLen = stored.ulValueLen;
            } else if (entry.ulValueLen < stored.ulValueLen) {
                entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = CKR_BUFFER_TOO_SMALL;
            } else {
                // An empty value has nothing to copy, and its pointer may be null.
                if (stored.ulValueLen) memcpy(entry.pValue, stored.pValue, stored.ulValueLen);
                entry.ulValueLen = stored.ulValueLen;
            }
        });
        if (!present) {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_ATTRIBUTE_TYPE_INVALID;
        }
    }
    return result;
}

CK_RV CP11Object::BuildFromAttributes(CAttributesMap& tmpl, CK_ULONG operation, CK_OBJECT_CLASS cls,
                                      CK_ULONG subClass, bool validate)
{
    // The map is emptied first and filled in steps, so after an error it may be left half built
    // and the object is not to be registered.
    attributes.Clear();
    if (CK_RV rv = template_add_default_attributes(attributes, cls, subClass, operation)) return rv;
    if (validate) {
        if (CK_RV rv = template_validate_attributes(tmpl, cls, subClass, operation)) return rv;
    }
    // Looks at the caller's template alone, before the join, so a default does not stand in for a
    // required attribute.
    if (CK_RV rv = template_check_required_attributes(tmpl, cls, subClass, operation)) return rv;
    if (CK_RV rv = attributes.Join(tmpl)) return rv;
    if (CK_RV rv = SetRsaModulusBits(attributes)) return rv;
    if (!KeepsSensitivityHistory(cls)) return CKR_OK;
    CK_BYTE alwaysSensitive = CK_FALSE, neverExtractable = CK_FALSE;
    // A created or unwrapped key existed outside before, so both flags stay false whatever its
    // template says. A key generated with CKA_SENSITIVE true and CKA_EXTRACTABLE false gets both
    // true.
    if (operation != TEMPLATE_CREATE && operation != TEMPLATE_UNWRAP) {
        alwaysSensitive = attributes.GetAttr_Val<CK_BYTE>(CKA_SENSITIVE) != CK_FALSE;
        neverExtractable = attributes.GetAttr_Val<CK_BYTE>(CKA_EXTRACTABLE) == CK_FALSE;
    }
    // Set after the join, so these values replace any the template carried.
    if (CK_RV rv = attributes.SetAttr_Val(CKA_ALWAYS_SENSITIVE, alwaysSensitive)) return rv;
    return attributes.SetAttr_Val(CKA_NEVER_EXTRACTABLE, neverExtractable);
}

CK_RV CP11Object::DuplicateAttributes(CAttributesMap& tmpl, std::shared_ptr<CP11Object>* copy) const
{
    auto made = std::shared_ptr<CP11Object>(new (std::nothrow) CP11Object());
    if (!made) return CKR_HOST_MEMORY;
    // Only attributes are carried over: slot, session, container and file fields keep their
    // defaults, and the caller has to fill them in.
    if (CK_RV rv = made->attributes.Join(attributes)) return rv;
    const CK_OBJECT_CLASS cls = made->GetClass();
    const CK_ULONG subClass = made->GetSubClass();
    if (cls == kAllOnes) return CKR_TEMPLATE_INCONSISTENT;
    if (CK_RV rv = template_validate_attributes(tmpl, cls, subClass, TEMPLATE_COPY)) return rv;
    if (CK_RV rv = made->attributes.Join(tmpl)) return rv;
    // Runs on the joined map, unlike in BuildFromAttributes, because the source object supplies
    // most of what a copy needs.
    if (CK_RV rv = template_check_required_attributes(made->attributes, cls, subClass, TEMPLATE_COPY)) return rv;
    *copy = std::move(made);
    return CKR_OK;
}

CK_RV CP11Object::Serialize(CK_BYTE* buffer, CK_ULONG* length) const
{
    return attributes.Serialize(buffer, length);
}

CK_RV CP11Object::Unserialize(const CK_BYTE* buffer, CK_ULONG length)
{
    if (!buffer || length < 5) return CKR_FUNCTION_FAILED;
    return attributes.Unserialize(buffer, length);
}

CK_OBJECT_HANDLE CP11Object::AddObject(std::shared_ptr<CP11Object> object)
{
    return object ? Registry().Add(std::move(object)) : 0;
}

void CP11Object::RemoveObject(CK_OBJECT_HANDLE handle)
{
    Registry().Remove(handle);
}

std::shared_ptr<CP11Object> CP11Object::GetObject(CK_OBJECT_HANDLE handle)
{
    return Registry().Get(handle);
}

CK_RV CP11Object::FindObjects(const CSlot* slot, const CAttributesMap& tmpl, std::vector<CK_OBJECT_HANDLE>* found,
                              bool hidePrivate)
{
    found->clear();
    const bool all = tmpl.IsEmpty();
    // The snapshot's shared references keep each object alive during matching, even if another
    // thread removes its handle.
    for (const auto& entry : Registry().Snapshot()) {
        const CP11Object& object = *entry.second;
        if (object.slot != slot) continue;
        if (hidePrivate && object.IsPrivateObject()) continue;
        if (all || object.attributes.IsMatch(tmpl)) found->push_back(entry.first);
    }
    return CKR_OK;
}

void CP11Object::ClearObjects(const CSlot* slot, CK_SESSION_HANDLE session, bool sessionObjectsOnly, bool privateOnly)
{
    // The objects leave the registry first and are destroyed after its lock
    // is released.
    auto removed = Registry().RemoveIf([&](const CP11Object& object) {
        // Each filter can only spare an object; with a null slot, session 0 and both flags false,
        // the whole registry is emptied.
        if (slot && object.slot != slot) return false;
        if (session && object.session != session) return false;
        if (sessionObjectsOnly && !object.IsSessionObject()) return false;
        if (privateOnly && !object.IsPrivateObject()) return false;
        return true;
    });
    removed.clear();
}

size_t CP11Object::ObjectCount()
{
    return Registry().Size();
}

}  // namespace p11
