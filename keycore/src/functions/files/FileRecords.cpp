// FileRecords.cpp - creation template and data-object area bytes.
#include "functions/files/FileRecords.h"

namespace keycore {

void BuildCreationTemplate(const _QX_MEM_FILEINFO& info, uint8_t out[kCreationTemplateLen])
{
    static const uint8_t kBase[kCreationTemplateLen] = {0x28, 0x00, 0x00, 0xF1, 0xF1, 0xFF, 0xDF, 0xFF, 0xFF, 0xFF};
    for (std::size_t i = 0; i < kCreationTemplateLen; ++i) out[i] = kBase[i];
    out[0] = static_cast<uint8_t>(info.dwFileType);
    // High byte first: a size of 0x1234 gives out[1] = 0x12 and out[2] = 0x34. The casts keep the
    // low 16 bits, so a larger size loses its upper part here.
    out[1] = static_cast<uint8_t>(info.dwFileSize >> 8);
    out[2] = static_cast<uint8_t>(info.dwFileSize);
    out[3] = static_cast<uint8_t>(info.dwReadRight);
    out[4] = static_cast<uint8_t>(info.dwWriteRight);
}

std::size_t FirstFreeDataObject(const uint8_t* area, std::size_t m)
{
    for (std::size_t j = 0; j < m; ++j)
        if ((area[j] & 1u) == 0) return j;
    return m;
}

std::size_t ListDataObjects(const uint8_t* area, std::size_t m, _QXDataObjectInfo* list, std::size_t room)
{
    std::size_t valid = 0;
    for (std::size_t j = 0; j < m; ++j)
        if (area[j] & 1u) ++valid;
    // Counting comes before writing, so a list that is too short stays untouched and the returned
    // count tells the caller how much room is needed.
    if (!list || valid > room) return valid;
    std::size_t k = 0;
    for (std::size_t j = 0; j < m; ++j) {
        if ((area[j] & 1u) == 0) continue;
        // The file number follows the area position j, not the list index k, so free positions
        // leave gaps in the numbers.
        list[k].dwFID = kFirstDataObjectFID + j;
        list[k].bType = static_cast<unsigned char>(area[j] >> 1);
        ++k;
    }
    return valid;
}

}  // namespace keycore
