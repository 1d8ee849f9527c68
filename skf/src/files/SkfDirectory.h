// SkfDirectory.h - the SKF file directory EF_SKFDIR (file 5 of the
// application): ten entries of 40 bytes, each naming one SKF file and the
// data-object file that holds it. The directory is read from the key and
// treated as outside input: names are bounded to their field.
#ifndef SKF_DIRECTORY_H
#define SKF_DIRECTORY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace skf {

constexpr unsigned long kSkfDirFileID = 5;
constexpr size_t kSkfDirEntrySize = 40;
constexpr size_t kSkfDirEntryCount = 10;
constexpr size_t kSkfDirSize = kSkfDirEntrySize * kSkfDirEntryCount;
constexpr size_t kSkfFileNameField = 32;
constexpr size_t kSkfFileNameMax = kSkfFileNameField - 1;

// One entry (_SPEC_FILE_ATTRIBUTE_), integers little-endian on the key.
struct SkfFileEntry {
    uint8_t bState = 0xFF;  // 0xFF free; this provider writes 0 for a file
    uint16_t wFileID = 0;
    std::string name;       // at most 31 characters
    uint16_t wFileSize = 0;
    uint8_t bReadRights = 0;
    uint8_t bWriteRights = 0;
    // A free entry: marked 0xFF, or never written (no name), as the
    // application's creation leaves the file.
    bool InUse() const { return bState != 0xFF && !name.empty(); }
};

// The entries the directory file holds: ten, or fewer when the file is
// shorter than 400 bytes (the application's creation makes it 23 bytes for
// each data object), never more than the file has room for.
class SkfDirectory {
public:
    size_t size() const { return m_count; }
    const SkfFileEntry& operator[](size_t i) const { return m_entries[i]; }
    SkfFileEntry& operator[](size_t i) { return m_entries[i]; }
    const SkfFileEntry* begin() const { return m_entries.data(); }
    const SkfFileEntry* end() const { return m_entries.data() + m_count; }

private:
    friend SkfDirectory ParseSkfDirectory(const uint8_t* data, size_t len);
    std::array<SkfFileEntry, kSkfDirEntryCount> m_entries;
    size_t m_count = 0;
};

// The entries of a directory file of `len` bytes (its whole contents, or its
// first 400 bytes): as many whole 40-byte entries as it holds, at most ten.
SkfDirectory ParseSkfDirectory(const uint8_t* data, size_t len);
// The 40 bytes of an entry (the name NUL-padded), or of a deleted one
// (0xFF and 39 zeros) when `entry` is not in use.
std::array<uint8_t, kSkfDirEntrySize> EncodeSkfEntry(const SkfFileEntry& entry);
// Index of the entry in use with exactly this name, or -1.
int FindSkfFile(const SkfDirectory& dir, const char* name, size_t nameLen);
// Lowest free index, or -1 when every entry the file holds is in use.
int FreeSkfEntry(const SkfDirectory& dir);

}  // namespace skf

#endif  // SKF_DIRECTORY_H
