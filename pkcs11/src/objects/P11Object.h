// P11Object.h - CP11Object: one PKCS#11 object of the provider (session or
// token object), and the process-wide object registry.
//
// The registry numbers objects when they are registered (1, 2, ...; never
// reused, 0 never handed out: object handle 0 is a vendor service) and holds
// them with shared ownership, so an object found by one thread stays usable
// while another destroys its handle. Walks run in ascending handle order.
#ifndef P11_P11_OBJECT_H
#define P11_P11_OBJECT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "attr/AttributesMap.h"
#include "keycore_values.h"
#include "objects/KeyFiles.h"

namespace p11 {

class CSlot;
class CSession;
class SessionContainer;

class CP11Object {
public:
    // No file kind is 0: the kind of an object kept in no file.
    static constexpr TypeOfFile kNoFileType = static_cast<TypeOfFile>(0);

    CP11Object() = default;
    CP11Object(const CP11Object&) = delete;
    CP11Object& operator=(const CP11Object&) = delete;

    CAttributesMap attributes;
    CSlot* slot = nullptr;               // the slot of the key the object belongs to
    uint64_t attachment = 0;             // and that key's attachment
    CK_SESSION_HANDLE session = 0;       // the session that created or loaded it
    int64_t containerIndex = -1;         // key container holding its file; -1 none
    uint64_t fileID = 0;                 // file on the key holding its record; 0 none
    TypeOfFile fileType = kNoFileType;   // that file's kind
    // A session key pair's container, shared by the pair's objects and their
    // session copies; it leaves the key with the last of them.
    std::shared_ptr<const SessionContainer> sessionContainer;
    // What the last look at its key files found (objects/KeyFiles.h).
    mutable KeyFileMemo keyFiles;

    CK_OBJECT_CLASS GetClass() const { return attributes.GetClass(); }
    CK_ULONG GetSubClass() const { return attributes.GetSubClass(); }
    bool IsSignatureUsage() const { return attributes.IsSignatureUsage(); }
    bool IsTokenObject() const { return attributes.GetAttr_Val<CK_BYTE>(CKA_TOKEN) != CK_FALSE; }
    bool IsSessionObject() const { return !IsTokenObject(); }
    bool IsPrivateObject() const { return attributes.GetAttr_Val<CK_BYTE>(CKA_PRIVATE) != CK_FALSE; }
    bool IsPublicObject() const { return !IsPrivateObject(); }
    bool IsModifiable() const { return attributes.GetAttr_Val<CK_BYTE>(CKA_MODIFIABLE) != CK_FALSE; }

    // Checks the template's attributes for a change (TEMPLATE_MODIFY) and
    // joins them; CKR_FUNCTION_FAILED for an object without a class.
    CK_RV SetAttributes(CAttributesMap& tmpl);
    // Fills the caller's template entry by entry (sensitive: length -1 and
    // CKR_ATTRIBUTE_SENSITIVE; absent: -1 and CKR_ATTRIBUTE_TYPE_INVALID; no
    // buffer: the length; short buffer: -1 and CKR_BUFFER_TOO_SMALL); the
    // code of the last failing entry, or 0.
    CK_RV GetAttributes(CK_ATTRIBUTE_PTR attributes, CK_ULONG count) const;
    // Defaults, (validation), required attributes, the template joined, an
    // RSA public key's bit count, and the sensitivity history of keys.
    CK_RV BuildFromAttributes(CAttributesMap& tmpl, CK_ULONG operation, CK_OBJECT_CLASS cls, CK_ULONG subClass,
                              bool validate);
    // A new object with this object's attributes and the template's changes
    // (TEMPLATE_COPY).
    CK_RV DuplicateAttributes(CAttributesMap& tmpl, std::shared_ptr<CP11Object>* copy) const;
    // The stored record (see ObjectRecord.h); Unserialize wants at least 5 bytes.
    CK_RV Serialize(CK_BYTE* buffer, CK_ULONG* length) const;
    CK_RV Unserialize(const CK_BYTE* buffer, CK_ULONG length);

    // ---- registry ----
    // Registers the object and hands out its handle (0 when it cannot be).
    static CK_OBJECT_HANDLE AddObject(std::shared_ptr<CP11Object> object);
    static void RemoveObject(CK_OBJECT_HANDLE handle);
    static std::shared_ptr<CP11Object> GetObject(CK_OBJECT_HANDLE handle);
    // The handles of the slot's objects that match `tmpl` (all for an empty
    // one), without the private ones when hidePrivate is set.
    static CK_RV FindObjects(const CSlot* slot, const CAttributesMap& tmpl, std::vector<CK_OBJECT_HANDLE>* found,
                             bool hidePrivate);
    // Destroys every object passing all the given filters (a null slot or a
    // session of 0 filters nothing).
    static void ClearObjects(const CSlot* slot, CK_SESSION_HANDLE session, bool sessionObjectsOnly, bool privateOnly);
    static size_t ObjectCount();
};

// An RSA public key's CKA_MODULUS_BITS: the bit length of its CKA_MODULUS
// (nothing for another map, or one whose modulus is still empty).
CK_RV SetRsaModulusBits(CAttributesMap& map);

}  // namespace p11

#endif  // P11_P11_OBJECT_H
