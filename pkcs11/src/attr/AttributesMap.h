// AttributesMap.h - CAttributesMap: the provider's one representation of a
// set of PKCS#11 attributes (a caller's template, an object's attributes, a
// search template). Each attribute is a private copy in one heap block (the
// CK_ATTRIBUTE header followed by the value), wiped when it goes. At most
// one attribute per type, in ascending type order. Every operation holds the
// process-wide attribute lock (cs_Attr_Map).
//
// Values: a CK_ULONG attribute is 8 bytes in native order, a CK_BBOOL one
// byte, anything else the bytes given; length 0 is an empty attribute.
//
// Maps of objects are shared by every session: nothing hands out a pointer
// into a stored attribute. Reads copy the value out (GetAttr) or look at it
// under the lock (WithAttr, ForEach); a whole set is replaced in one step
// (Assign), so a reader sees the old set or the new one, never a mix.
#ifndef P11_ATTRIBUTES_MAP_H
#define P11_ATTRIBUTES_MAP_H

#include <cstddef>
#include <map>
#include <memory>

#include "SecureBuffer.h"
#include "common/Locks.h"
#include "qx_pkcs11.h"

namespace p11 {

// The longest attribute value a map takes: the stored record's 16-bit length.
constexpr CK_ULONG kMaxAttributeValue = 0xFFFF;
// All ones: an absent CK_ULONG attribute, and CK_UNAVAILABLE_INFORMATION.
constexpr CK_ULONG kAllOnes = ~0UL;

// A private copy of one attribute, read like a CK_ATTRIBUTE (`->type`,
// `->pValue`, `->ulValueLen`, `*copy`); false when the attribute was absent.
// The value is wiped when the copy goes.
class CAttrCopy {
public:
    CAttrCopy() = default;
    CAttrCopy(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length);
    CAttrCopy(CAttrCopy&& other) noexcept { *this = std::move(other); }
    CAttrCopy& operator=(CAttrCopy&& other) noexcept;
    CAttrCopy(const CAttrCopy&) = delete;
    CAttrCopy& operator=(const CAttrCopy&) = delete;

    explicit operator bool() const { return m_present; }
    // The attribute, null when absent.
    const CK_ATTRIBUTE* get() const { return m_present ? &m_attribute : nullptr; }
    const CK_ATTRIBUTE* operator->() const { return &m_attribute; }
    const CK_ATTRIBUTE& operator*() const { return m_attribute; }

private:
    void Point();

    bool m_present = false;
    qx::SecureBytes m_value;
    CK_ATTRIBUTE m_attribute{0, nullptr, 0};
};

class CAttributesMap {
public:
    CAttributesMap() = default;
    ~CAttributesMap();
    CAttributesMap(const CAttributesMap&) = delete;
    CAttributesMap& operator=(const CAttributesMap&) = delete;

    // Stores a copy (replacing the type's old attribute). CKR_ATTRIBUTE_TYPE_INVALID
    // for an unknown type, CKR_ATTRIBUTE_VALUE_INVALID for a value longer than
    // kMaxAttributeValue or a missing value with a length, CKR_HOST_MEMORY
    // (the old attribute kept) when no block can be had.
    CK_RV SetAttr(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length);
    CK_RV SetAttr(const CK_ATTRIBUTE& attribute) { return SetAttr(attribute.type, attribute.pValue, attribute.ulValueLen); }
    CK_RV SetAttr(CK_ATTRIBUTE_TYPE type) { return SetAttr(type, nullptr, 0); }  // empty
    CK_RV SetAttr_Val(CK_ATTRIBUTE_TYPE type, CK_ULONG value) { return SetAttr(type, &value, sizeof value); }
    CK_RV SetAttr_Val(CK_ATTRIBUTE_TYPE type, CK_BYTE value) { return SetAttr(type, &value, sizeof value); }

    // A copy of the stored attribute (false when absent).
    CAttrCopy GetAttr(CK_ATTRIBUTE_TYPE type) const;
    // Calls f(const CK_ATTRIBUTE&) on the stored attribute under the lock;
    // false (f not called) when absent. f must not keep the attribute.
    template <class F>
    bool WithAttr(CK_ATTRIBUTE_TYPE type, F f) const;
    // True when the attribute exists (false without looking when both
    // pointers are null). *length receives the value length (0 when absent).
    // With a buffer, *length is its room on the way in: a value that does
    // not fit is not copied and the answer is false.
    bool GetAttr(CK_ATTRIBUTE_TYPE type, void* buffer, CK_ULONG* length) const;
    // CK_ULONG: the stored value, all ones when absent or not 8 bytes long.
    // CK_BYTE: the stored byte, 0 when absent or not 1 byte long.
    template <class T>
    T GetAttr_Val(CK_ATTRIBUTE_TYPE type) const;

    bool IsAttrExist(CK_ATTRIBUTE_TYPE type) const;
    void RemoveAttr(CK_ATTRIBUTE_TYPE type);
    void Clear();
    bool IsEmpty() const;
    size_t AttrCounts() const;
    static bool IsAttrTypeValid(CK_ATTRIBUTE_TYPE type);

    // CKA_CLASS as a CK_ULONG (all ones when absent).
    CK_OBJECT_CLASS GetClass() const;
    // CKA_KEY_TYPE, else CKA_CERTIFICATE_TYPE, else all ones.
    CK_ULONG GetSubClass() const;
    // CKA_SIGN true and CKA_DECRYPT false.
    bool IsSignatureUsage() const;

    // Copies every attribute of `other` in, replacing those of the same type;
    // stops at the first failing store.
    CK_RV Join(const CAttributesMap& other);
    // Replaces the whole set by a copy of `other` in one step; on failure
    // (CKR_HOST_MEMORY) the set is unchanged.
    CK_RV Assign(const CAttributesMap& other);
    // Every attribute of `tmpl` is here with the same length and bytes.
    bool IsMatch(const CAttributesMap& tmpl) const;
    // Stores the entries in order (not clearing first); CKR_ARGUMENTS_BAD
    // without entries; the first failure ends it.
    CK_RV ImportTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count);
    // The same for a template that may be empty (count 0: 0, whatever the
    // array); an absent array with a count is CKR_ARGUMENTS_BAD.
    CK_RV ImportOptionalTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count);
    // Sum of value length + sizeof(CK_ATTRIBUTE) over all attributes.
    CK_ULONG SizeOfAllAttrs() const;

    // The stored object record (ObjectRecord.h). Serialize without a buffer
    // answers the upper bound in *length; with one, *length is its room on
    // the way in and the record's length on the way out.
    CK_RV Serialize(CK_BYTE* buffer, CK_ULONG* length) const;
    CK_RV Unserialize(const CK_BYTE* buffer, CK_ULONG length);

    // Calls f(const CK_ATTRIBUTE&) for each attribute in ascending type order.
    template <class F>
    void ForEach(F f) const;
    // Calls check(CK_ATTRIBUTE*) for each attribute in ascending type order
    // until one answers non-zero, and answers that (0 when all pass). check
    // may shorten a value in place (ulValueLen down), never lengthen it.
    template <class F>
    CK_RV CheckEach(F check);

private:
    struct BlockDeleter {
        void operator()(unsigned char* block) const noexcept;
    };
    using Block = std::unique_ptr<unsigned char[], BlockDeleter>;
    static CK_ATTRIBUTE* Header(const Block& block) { return reinterpret_cast<CK_ATTRIBUTE*>(block.get()); }
    // The stored attribute or null; only while the lock is held.
    const CK_ATTRIBUTE* Find(CK_ATTRIBUTE_TYPE type) const;

    std::map<CK_ATTRIBUTE_TYPE, Block> m_attributes;
};

template <>
CK_ULONG CAttributesMap::GetAttr_Val<CK_ULONG>(CK_ATTRIBUTE_TYPE type) const;
template <>
CK_BYTE CAttributesMap::GetAttr_Val<CK_BYTE>(CK_ATTRIBUTE_TYPE type) const;

template <class F>
bool CAttributesMap::WithAttr(CK_ATTRIBUTE_TYPE type, F f) const
{
    CLock_AttrMap lock;
    const CK_ATTRIBUTE* attribute = Find(type);
    if (!attribute) return false;
    f(*attribute);
    return true;
}

template <class F>
void CAttributesMap::ForEach(F f) const
{
    CLock_AttrMap lock;
    for (const auto& entry : m_attributes) f(static_cast<const CK_ATTRIBUTE&>(*Header(entry.second)));
}

template <class F>
CK_RV CAttributesMap::CheckEach(F check)
{
    CLock_AttrMap lock;
    for (auto& entry : m_attributes)
        if (CK_RV rv = check(Header(entry.second))) return rv;
    return CKR_OK;
}

}  // namespace p11

#endif  // P11_ATTRIBUTES_MAP_H
