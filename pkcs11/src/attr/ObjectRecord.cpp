// ObjectRecord.cpp - writing and reading the stored object record.
#include "attr/ObjectRecord.h"

#include <string.h>

#include "attr/AttributesMap.h"

namespace p11 {

namespace {

// Two bytes of type and two of length, written by PutRecord and read back by ReadObjectRecord.
// Both use this constant, so the two sides stay in step.
constexpr CK_ULONG kHeaderLen = 4;
constexpr uint16_t kVendorMark = 0x8000;
constexpr CK_ULONG kVendorSpan = 0x7FFF;

// Bytes are stored low first by shifting, so the record does not depend on the machine's byte
// order: 0x0102 becomes 02 01. Bits above the sixteenth are dropped, so callers bound the value
// first.
void PutU16(CK_BYTE* p, CK_ULONG v)
{
    p[0] = static_cast<CK_BYTE>(v & 0xFF);
    p[1] = static_cast<CK_BYTE>((v >> 8) & 0xFF);
}

CK_ULONG GetU16(const CK_BYTE* p)
{
    return static_cast<CK_ULONG>(p[0]) | static_cast<CK_ULONG>(p[1]) << 8;
}

// Appends one attribute record at out[*pos] (room `room`).
CK_RV PutRecord(const CK_ATTRIBUTE& attribute, CK_BYTE* out, CK_ULONG room, CK_ULONG* pos)
{
    uint16_t field = 0;
    if (!trans_CKA_QXA(attribute.type, &field)) return CKR_ATTRIBUTE_TYPE_INVALID;
    CK_BYTE integer[4];
    const CK_BYTE* value = static_cast<const CK_BYTE*>(attribute.pValue);
    CK_ULONG len = attribute.ulValueLen;
    // Integers shrink from the 8 bytes held in the map to 4 in the record, low byte first, so 3 is
    // stored as 03 00 00 00. An empty integer attribute is refused, because its length is not 8.
    if (is_CK_ULONG_Type(attribute.type)) {
        if (len != sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
        CK_ULONG v = 0;
        memcpy(&v, value, sizeof v);
        if (attribute.type == CKA_KEY_TYPE) v = trans_CKK_QXK(v);
        for (int i = 0; i < 4; ++i) integer[i] = static_cast<CK_BYTE>((v >> (8 * i)) & 0xFF);
        value = integer;
        len = sizeof integer;
    }
    if (len > kMaxAttributeValue) return CKR_ATTRIBUTE_VALUE_INVALID;
    // Testing room against *pos first keeps the unsigned subtraction from wrapping. With room 10,
    // *pos 4 and a 3-byte value, 6 bytes remain but 7 are needed, so nothing is written and *pos
    // stays.
    if (room < *pos || room - *pos < kHeaderLen + len) return CKR_BUFFER_TOO_SMALL;
    PutU16(out + *pos, field);
    PutU16(out + *pos + 2, len);
    if (len) memcpy(out + *pos + kHeaderLen, value, len);
    *pos += kHeaderLen + len;
    return CKR_OK;
}

}  // namespace

bool trans_CKA_QXA(CK_ATTRIBUTE_TYPE type, uint16_t* field)
{
    if (type < kVendorMark) {
        *field = static_cast<uint16_t>(type);
        return true;
    }
    // The lower bound is tested before the subtraction, which therefore cannot wrap. 0x80000102
    // becomes 0x8102, and trans_QXA_CKA turns that back into 0x80000102.
    if (type >= CKA_VENDOR_DEFINED && type - CKA_VENDOR_DEFINED <= kVendorSpan) {
        *field = static_cast<uint16_t>(kVendorMark | (type - CKA_VENDOR_DEFINED));
        return true;
    }
    return false;
}

CK_ATTRIBUTE_TYPE trans_QXA_CKA(uint16_t field)
{
    if (field & kVendorMark) return CKA_VENDOR_DEFINED | (field & kVendorSpan);
    return field;
}

bool is_CK_ULONG_Type(CK_ATTRIBUTE_TYPE type)
{
    switch (type) {
    case CKA_CLASS:
    case CKA_CERTIFICATE_TYPE:
    case CKA_KEY_TYPE:
    case CKA_MODULUS_BITS:
    case CKA_VALUE_BITS:
    case CKA_VALUE_LEN: return true;
    default: return false;
    }
}

CK_RV WriteObjectRecord(const CAttributesMap& map, CK_BYTE* buffer, CK_ULONG* length)
{
    if (!length) return CKR_ARGUMENTS_BAD;
    // Held across the class lookup, the certificate value and the walk, so all three see the same
    // set. ForEach takes this lock again inside, so it must allow nested locking by one thread.
    CLock_AttrMap lock;
    if (!buffer) {
        *length = map.SizeOfAllAttrs();
        return CKR_OK;
    }
    const CK_OBJECT_CLASS cls = map.GetClass();
    if (cls == kAllOnes) return CKR_TEMPLATE_INCOMPLETE;
    const bool certificate = cls == CKO_CERTIFICATE;
    const bool keyPair = cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY;
    const CK_ULONG room = *length;
    CK_ULONG pos = 0;
    CK_RV rv = CKR_OK;
    if (certificate) {
        if (const CAttrCopy value = map.GetAttr(CKA_VALUE)) rv = PutRecord(*value, buffer, room, &pos);
    }
    map.ForEach([&](const CK_ATTRIBUTE& attribute) {
        // ForEach has no early exit, so after a failure the remaining attributes are passed over
        // and the first error is kept.
        if (rv != CKR_OK) return;
        if (certificate && attribute.type == CKA_VALUE) return;
        if (keyPair && attribute.type == CKA_MODULUS) return;
        rv = PutRecord(attribute, buffer, room, &pos);
    });
    // On failure *length keeps the caller's value, though the buffer may already hold some
    // complete records.
    if (rv != CKR_OK) return rv;
    *length = pos;
    return CKR_OK;
}

CK_RV ReadObjectRecord(CAttributesMap& map, const CK_BYTE* buffer, CK_ULONG length)
{
    if (!buffer || length < kHeaderLen) return CKR_ARGUMENTS_BAD;
    CLock_AttrMap lock;
    map.Clear();
    CK_ULONG pos = 0;
    // The subtraction cannot wrap: the length check below keeps pos at or under length. With
    // length 10 and a first value of 2 bytes, pos becomes 6 and exactly one empty record still
    // fits.
    while (length - pos >= kHeaderLen) {
        const CK_ATTRIBUTE_TYPE type = trans_QXA_CKA(static_cast<uint16_t>(GetU16(buffer + pos)));
        const CK_ULONG len = GetU16(buffer + pos + 2);
        if (len > length - pos - kHeaderLen) return CKR_FUNCTION_FAILED;
        const CK_BYTE* value = buffer + pos + kHeaderLen;
        CK_RV rv;
        if (is_CK_ULONG_Type(type)) {
            if (len != 4) return CKR_FUNCTION_FAILED;
            CK_ULONG v = static_cast<CK_ULONG>(value[0]) | static_cast<CK_ULONG>(value[1]) << 8 |
                         static_cast<CK_ULONG>(value[2]) << 16 | static_cast<CK_ULONG>(value[3]) << 24;
            if (type == CKA_KEY_TYPE) v = trans_CKK_QXK(v);
            rv = map.SetAttr_Val(type, v);
        } else {
            // The map takes its own copy, so the buffer may go after the call. If a type occurs
            // twice, the later record replaces the earlier one.
            rv = map.SetAttr(type, value, len);
        }
        if (rv != CKR_OK) return rv;
        pos += kHeaderLen + len;
    }
    return CKR_OK;
}

CK_RV CAttributesMap::Serialize(CK_BYTE* buffer, CK_ULONG* length) const
{
    return WriteObjectRecord(*this, buffer, length);
}

CK_RV CAttributesMap::Unserialize(const CK_BYTE* buffer, CK_ULONG length)
{
    return ReadObjectRecord(*this, buffer, length);
}

}  // namespace p11
