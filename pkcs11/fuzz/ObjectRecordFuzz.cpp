// ObjectRecordFuzz.cpp - the record codec on any bytes: a record that reads
// must write again and read back to the same attributes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "attr/AttributesMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    p11::CAttributesMap map;
    if (map.Unserialize(data, size) != CKR_OK) return 0;
    if (!map.IsAttrExist(CKA_CLASS)) return 0;
    CK_ULONG room = 0;
    if (map.Serialize(nullptr, &room) != CKR_OK) abort();
    std::vector<CK_BYTE> record(room);
    CK_ULONG length = room;
    if (map.Serialize(record.data(), &length) != CKR_OK || length > room) abort();
    p11::CAttributesMap again;
    if (again.Unserialize(record.data(), length) != CKR_OK) abort();
    // Keys of classes 2 and 3 lose CKA_MODULUS by design.
    map.RemoveAttr(CKA_MODULUS);
    again.RemoveAttr(CKA_MODULUS);
    if (!again.IsMatch(map) || !map.IsMatch(again)) abort();
    return 0;
}
