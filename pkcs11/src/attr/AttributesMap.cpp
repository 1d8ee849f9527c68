// AttributesMap.cpp - CAttributesMap.
#include "attr/AttributesMap.h"

#include <string.h>

#include <new>

#include "SecureBuffer.h"
#include "common/SharedRoutines.h"

namespace p11 {

namespace {
// Size of the block behind a header: header, value, and the allocation size
// kept in front of both so that the deleter wipes what was allocated even
// after a value was shortened in place.
constexpr size_t kSizeField = sizeof(CK_ULONG);
}  // namespace

// The owned pointer addresses the header, not the start of the allocation, so the deleter steps
// back by kSizeField to reach the size stored there. That size counts the field itself, so the
// wipe covers size field, header and value, and delete[] gets the address that new[] returned.
void CAttributesMap::BlockDeleter::operator()(unsigned char* header) const noexcept
{
    if (!header) return;
    unsigned char* base = header - kSizeField;
    CK_ULONG size = 0;
    memcpy(&size, base, sizeof size);
    qx::SecureWipe(base, size);
    delete[] base;
}

// Copies the value into storage of its own, so the result stays usable after the map's entry is
// replaced or removed. A zero length is still a present attribute, with a null pValue.
CAttrCopy::CAttrCopy(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length)
    : m_present(true), m_value(length)
{
    if (length) memcpy(m_value.data(), value, length);
    m_attribute.type = type;
    m_attribute.ulValueLen = length;
    Point();
}

CAttrCopy& CAttrCopy::operator=(CAttrCopy&& other) noexcept
{
    // Without this check a self-move would go on to blank the object below.
    if (this == &other) return *this;
    m_present = other.m_present;
    m_value = std::move(other.m_value);
    m_attribute = other.m_attribute;
    // The copied header still carries the pointer taken from the other object, so it is aimed at
    // this object's buffer again.
    Point();
    other.m_present = false;
    other.m_attribute = CK_ATTRIBUTE{0, nullptr, 0};
    return *this;
}

void CAttrCopy::Point()
{
    m_attribute.pValue = m_value.empty() ? nullptr : m_value.data();
}

CAttributesMap::~CAttributesMap()
{
    Clear();
}

// Adds or replaces one attribute. The block is filled before the lock is taken, and a failure
// leaves the old entry as it was. With 8-byte CK_ULONG and a 24-byte CK_ATTRIBUTE, a 3-byte value
// takes 8 + 24 + 3 = 35 bytes.
CK_RV CAttributesMap::SetAttr(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length)
{
    if (!IsAttrTypeValid(type)) return CKR_ATTRIBUTE_TYPE_INVALID;
    if (length > kMaxAttributeValue || (length && !value)) return CKR_ATTRIBUTE_VALUE_INVALID;
    const CK_ULONG size = kSizeField + sizeof(CK_ATTRIBUTE) + length;
    unsigned char* base = new (std::nothrow) unsigned char[size];
    if (!base) return CKR_HOST_MEMORY;
    memset(base, 0, size);
    memcpy(base, &size, sizeof size);
    Block block(base + kSizeField);
    CK_ATTRIBUTE* header = Header(block);
    header->type = type;
    header->pValue = length ? block.get() + sizeof(CK_ATTRIBUTE) : nullptr;
    header->ulValueLen = length;
    if (length) memcpy(header->pValue, value, length);
    CLock_AttrMap lock;
    // Replacing an entry runs the deleter on the old block, so pointers got from Find for this
    // type end here.
    m_attributes[type] = std::move(block);
    return CKR_OK;
}

// Takes no lock: callers hold it for as long as they use the returned pointer, which leads into
// the map's own block.
const CK_ATTRIBUTE* CAttributesMap::Find(CK_ATTRIBUTE_TYPE type) const
{
    auto it = m_attributes.find(type);
    return it == m_attributes.end() ? nullptr : Header(it->second);
}

CAttrCopy CAttributesMap::GetAttr(CK_ATTRIBUTE_TYPE type) const
{
    CLock_AttrMap lock;
    const CK_ATTRIBUTE* attribute = Find(type);
    return attribute ? CAttrCopy(attribute->type, attribute->pValue, attribute->ulValueLen) : CAttrCopy();
}

// A null buffer asks for the length only and succeeds. A missing attribute gives false with length
// 0; a buffer that is too small gives false with the length needed, and nothing is copied.
bool CAttributesMap::GetAttr(CK_ATTRIBUTE_TYPE type, void* buffer, CK_ULONG* length) const
{
    if (!buffer && !length) return false;
    CLock_AttrMap lock;
    const CK_ATTRIBUTE* attribute = Find(type);
    if (!attribute) {
        if (length) *length = 0;
        return false;
    }
    if (buffer && attribute->ulValueLen) {
        if (!length || *length < attribute->ulValueLen) {
            if (length) *length = attribute->ulValueLen;
            return false;
        }
        memcpy(buffer, attribute->pValue, attribute->ulValueLen);
    }
    if (length) *length = attribute->ulValueLen;
    return true;
}

// An absent attribute, or one whose length is not that of a CK_ULONG, reads as kAllOnes.
template <>
CK_ULONG CAttributesMap::GetAttr_Val<CK_ULONG>(CK_ATTRIBUTE_TYPE type) const
{
    CLock_AttrMap lock;
    const CK_ATTRIBUTE* attribute = Find(type);
    CK_ULONG value = kAllOnes;
    if (attribute && attribute->ulValueLen == sizeof value) memcpy(&value, attribute->pValue, sizeof value);
    return value;
}

// An absent attribute or one not exactly one byte long reads as 0, the same as CK_FALSE.
template <>
CK_BYTE CAttributesMap::GetAttr_Val<CK_BYTE>(CK_ATTRIBUTE_TYPE type) const
{
    CLock_AttrMap lock;
    const CK_ATTRIBUTE* attribute = Find(type);
    return attribute && attribute->ulValueLen == 1 ? *static_cast<const CK_BYTE*>(attribute->pValue) : 0;
}

bool CAttributesMap::IsAttrExist(CK_ATTRIBUTE_TYPE type) const
{
    CLock_AttrMap lock;
    return Find(type) != nullptr;
}

void CAttributesMap::RemoveAttr(CK_ATTRIBUTE_TYPE type)
{
    CLock_AttrMap lock;
    m_attributes.erase(type);
}

void CAttributesMap::Clear()
{
    CLock_AttrMap lock;
    m_attributes.clear();
}

bool CAttributesMap::IsEmpty() const
{
    CLock_AttrMap lock;
    return m_attributes.empty();
}

size_t CAttributesMap::AttrCounts() const
{
    CLock_AttrMap lock;
    return m_attributes.size();
}

bool CAttributesMap::IsAttrTypeValid(CK_ATTRIBUTE_TYPE type)
{
    return is_attribute_defined(type) != 0;
}

CK_OBJECT_CLASS CAttributesMap::GetClass() const
{
    return GetAttr_Val<CK_ULONG>(CKA_CLASS);
}

// The key type wins over the certificate type. The lock is held across both steps so the attribute
// cannot vanish between test and read; the inner calls take it again, so it has to be re-entrant.
CK_ULONG CAttributesMap::GetSubClass() const
{
    CLock_AttrMap lock;
    if (IsAttrExist(CKA_KEY_TYPE)) return GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE);
    if (IsAttrExist(CKA_CERTIFICATE_TYPE)) return GetAttr_Val<CK_ULONG>(CKA_CERTIFICATE_TYPE);
    return kAllOnes;
}

// True only for a key that signs and does not decrypt; a missing CKA_DECRYPT counts as false.
bool CAttributesMap::IsSignatureUsage() const
{
    CLock_AttrMap lock;
    return GetAttr_Val<CK_BYTE>(CKA_SIGN) != CK_FALSE && GetAttr_Val<CK_BYTE>(CKA_DECRYPT) == CK_FALSE;
}

// Values from the other map overwrite those of the same type here. A failure part way keeps the
// entries already merged.
CK_RV CAttributesMap::Join(const CAttributesMap& other)
{
    CLock_AttrMap lock;
    if (&other == this) return CKR_OK;
    for (const auto& entry : other.m_attributes)
        if (CK_RV rv = SetAttr(*Header(entry.second))) return rv;
    return CKR_OK;
}

CK_RV CAttributesMap::Assign(const CAttributesMap& other)
{
    if (&other == this) return CKR_OK;
    // Built aside, then swapped in: a reader never finds the set half made.
    CAttributesMap copy;
    if (CK_RV rv = copy.Join(other)) return rv;
    // Declared after the copy, so it is released first; the old attributes, now in the copy, are
    // wiped when that is destroyed.
    CLock_AttrMap lock;
    m_attributes.swap(copy.m_attributes);
    return CKR_OK;
}

// Tests for a subset: extra attributes here are ignored and an empty template matches any map.
// Equality therefore needs a call in each direction.
bool CAttributesMap::IsMatch(const CAttributesMap& tmpl) const
{
    CLock_AttrMap lock;
    for (const auto& entry : tmpl.m_attributes) {
        const CK_ATTRIBUTE* wanted = Header(entry.second);
        const CK_ATTRIBUTE* mine = Find(wanted->type);
        if (!mine || mine->ulValueLen != wanted->ulValueLen) return false;
        if (wanted->ulValueLen && memcmp(mine->pValue, wanted->pValue, wanted->ulValueLen) != 0) return false;
    }
    return true;
}

// Entries are set in order, so the last of a repeated type wins. The first failing entry stops the
// import, and those before it stay.
CK_RV CAttributesMap::ImportTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    if (!attributes || count == 0) return CKR_ARGUMENTS_BAD;
    CLock_AttrMap lock;
    for (CK_ULONG i = 0; i < count; ++i)
        if (CK_RV rv = SetAttr(attributes[i])) return rv;
    return CKR_OK;
}

CK_RV CAttributesMap::ImportOptionalTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    if (count == 0) return CKR_OK;
    // A count without entries is no empty template: the caller lost its array.
    if (!attributes) return CKR_ARGUMENTS_BAD;
    return ImportTemplate(attributes, count);
}

// Counts header and value per attribute but not the size field in front of each block.
CK_ULONG CAttributesMap::SizeOfAllAttrs() const
{
    CLock_AttrMap lock;
    CK_ULONG size = 0;
    for (const auto& entry : m_attributes) size += Header(entry.second)->ulValueLen + sizeof(CK_ATTRIBUTE);
    return size;
}

}  // namespace p11
