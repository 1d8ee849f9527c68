// FileRecords.h - the bytes behind the file and data-object functions: the
// creation template of a file, and the data-object area of the container
// index (one byte per data-object file: bit 0 valid, bits 1-7 the type).
// Pure functions, no key.
#ifndef KEYCORE_FILE_RECORDS_H
#define KEYCORE_FILE_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "qx_app_files.h"
#include "qx_file_info.h"

namespace keycore {

constexpr std::size_t kCreationTemplateLen = 10;
constexpr unsigned long kDataObjectIndexFID = QX_EF_DFINDEX;
constexpr unsigned long kFirstDataObjectFID = QX_EF_FIRST_DATAOBJ;
// The area these functions read holds at most 256 bytes; a configuration
// asking for more is refused rather than read past.
constexpr unsigned long kMaxDataObjects = 256;

// Type, size (high byte first), read and write rights, then FF DF FF FF FF.
void BuildCreationTemplate(const _QX_MEM_FILEINFO& info, uint8_t out[kCreationTemplateLen]);

// Where the area lies in file 6: after the N four-byte container entries.
inline unsigned long DataObjectAreaOffset(unsigned long containerCount) { return 4 * containerCount; }

// The area byte of a registration: (type << 1) | 1 when valid, else 0.
inline uint8_t DataObjectAreaByte(bool valid, uint8_t type)
{
    return valid ? static_cast<uint8_t>((type << 1) | 1u) : 0;
}

// Whether dwFID names one of the m data-object files.
inline bool IsDataObjectFID(unsigned long fid, unsigned long m)
{
    return fid >= kFirstDataObjectFID && fid - kFirstDataObjectFID < m;
}

// The first position whose valid bit is clear, or m when all are taken.
std::size_t FirstFreeDataObject(const uint8_t* area, std::size_t m);

// Counts the valid bytes; writes one entry per valid byte, in area order,
// when list is given and room holds them all (nothing otherwise).
std::size_t ListDataObjects(const uint8_t* area, std::size_t m, _QXDataObjectInfo* list, std::size_t room);

}  // namespace keycore

#endif  // KEYCORE_FILE_RECORDS_H
