// ObjectRecord.h - the stored object record: the byte form in which the
// provider keeps an object's attributes in a file on the key.
//
// A record is attribute records back to back, each: u16 type, u16 value
// length L, L value bytes (little-endian), with no header or count of its
// own. The integer attributes (is_CK_ULONG_Type) are written as 4-byte
// values. A certificate (class CKO_CERTIFICATE) writes CKA_VALUE first; keys
// of classes CKO_PUBLIC_KEY and CKO_PRIVATE_KEY are written without
// CKA_MODULUS (restored from the key's public-key file when loaded).
//
// Types travel through trans_CKA_QXA: standard types as they are; the vendor
// types 0x80000000 to 0x80007FFF as 0x8000 | their low 15 bits, a range of
// the 16-bit field that no standard type uses, so that they read back as
// themselves. Other types cannot be stored.
#ifndef P11_OBJECT_RECORD_H
#define P11_OBJECT_RECORD_H

#include <cstdint>

#include "qx_pkcs11.h"

namespace p11 {

class CAttributesMap;

// The 16-bit type field of an attribute type; false when it has none.
bool trans_CKA_QXA(CK_ATTRIBUTE_TYPE type, uint16_t* field);
// The attribute type of a 16-bit type field.
CK_ATTRIBUTE_TYPE trans_QXA_CKA(uint16_t field);
// The stored form of a CKA_KEY_TYPE value and back (the identity).
inline CK_ULONG trans_CKK_QXK(CK_ULONG keyType) { return keyType; }
// Attributes written as 4-byte integers.
bool is_CK_ULONG_Type(CK_ATTRIBUTE_TYPE type);

// Writes the record of `map`. No buffer: *length = the upper bound
// (SizeOfAllAttrs). With one: *length is its room on the way in and the
// record's length on the way out. CKR_ARGUMENTS_BAD without `length`;
// CKR_TEMPLATE_INCOMPLETE without CKA_CLASS; CKR_BUFFER_TOO_SMALL when the
// room is short; CKR_ATTRIBUTE_TYPE_INVALID / CKR_ATTRIBUTE_VALUE_INVALID for
// an attribute the format cannot hold.
CK_RV WriteObjectRecord(const CAttributesMap& map, CK_BYTE* buffer, CK_ULONG* length);

// Reads a record into `map`, which is cleared first. CKR_ARGUMENTS_BAD for
// no buffer or fewer than 4 bytes (map untouched); CKR_FUNCTION_FAILED for an
// attribute record that runs past the end or an integer record whose length
// is not 4; the store's code for a type the map refuses. Attributes read
// before a failure stay. Trailing bytes (fewer than 4) are ignored.
CK_RV ReadObjectRecord(CAttributesMap& map, const CK_BYTE* buffer, CK_ULONG length);

}  // namespace p11

#endif  // P11_OBJECT_RECORD_H
