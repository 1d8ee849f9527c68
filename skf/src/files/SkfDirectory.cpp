// SkfDirectory.cpp - reading and writing entries of EF_SKFDIR.
#include "SkfDirectory.h"

#include <string.h>

namespace skf {

SkfDirectory ParseSkfDirectory(const uint8_t* data, size_t len)
{
    SkfDirectory dir;
    for (size_t i = 0; i < kSkfDirEntryCount; ++i) {
        const size_t at = i * kSkfDirEntrySize;
        // Only whole entries count: 230 bytes hold five, and the last 30 are ignored. Null data
        // gives an empty directory.
        if (!data || at + kSkfDirEntrySize > len) break;
        const uint8_t* e = data + at;
        SkfFileEntry& entry = dir.m_entries[i];
        // Growing the count with each entry keeps FreeSkfEntry from offering a slot past the end
        // of the file.
        dir.m_count = i + 1;
        entry.bState = e[0];
        entry.wFileID = static_cast<uint16_t>(e[2] | (e[3] << 8));
        const char* name = reinterpret_cast<const char*>(e + 4);
        // Stops at 31 characters, so a field without a terminator cannot run into the size at byte
        // 36.
        entry.name.assign(name, strnlen(name, kSkfFileNameMax));
        entry.wFileSize = static_cast<uint16_t>(e[36] | (e[37] << 8));
        entry.bReadRights = e[38];
        entry.bWriteRights = e[39];
    }
    return dir;
}

std::array<uint8_t, kSkfDirEntrySize> EncodeSkfEntry(const SkfFileEntry& entry)
{
    std::array<uint8_t, kSkfDirEntrySize> bytes{};
    // An entry without a name also lands here, as does the default one DeleteFile passes.
    if (!entry.InUse()) {
        bytes[0] = 0xFF;
        return bytes;
    }
    bytes[0] = entry.bState;
    bytes[1] = 0;
    bytes[2] = static_cast<uint8_t>(entry.wFileID & 0xFF);
    bytes[3] = static_cast<uint8_t>(entry.wFileID >> 8);
    // The name ends at byte 34 at the latest, so byte 35 stays zero from the initialisation and
    // terminates it.
    memcpy(bytes.data() + 4, entry.name.data(), entry.name.size() < kSkfFileNameMax ? entry.name.size() : kSkfFileNameMax);
    bytes[36] = static_cast<uint8_t>(entry.wFileSize & 0xFF);
    bytes[37] = static_cast<uint8_t>(entry.wFileSize >> 8);
    bytes[38] = entry.bReadRights;
    bytes[39] = entry.bWriteRights;
    return bytes;
}

int FindSkfFile(const SkfDirectory& dir, const char* name, size_t nameLen)
{
    // Equal lengths are required before memcmp, so "key" does not match "key1" and neither buffer
    // is overread.
    for (size_t i = 0; i < dir.size(); ++i)
        if (dir[i].InUse() && dir[i].name.size() == nameLen && memcmp(dir[i].name.data(), name, nameLen) == 0)
            return static_cast<int>(i);
    return -1;
}

int FreeSkfEntry(const SkfDirectory& dir)
{
    for (size_t i = 0; i < dir.size(); ++i)
        if (!dir[i].InUse()) return static_cast<int>(i);
    return -1;
}

}  // namespace skf
