// UserReadFile.cpp - files on the key that only the user reads.
#include "objects/UserReadFile.h"

#include <algorithm>

#include "binding/KeyCore.h"
#include "objects/KeyFiles.h"

namespace p11 {

namespace {

constexpr unsigned long kBinaryFile = 0x28;
constexpr unsigned long kFileGranule = 512;  // the key's files are made in steps of this size
constexpr unsigned long kMaxFileSize = 0xFFFF;

}  // namespace

CK_RV PrepareUserReadFile(long hDev, unsigned long fileID, unsigned long size, bool fresh)
{
    if (fileID == 0 || size == 0 || size > kMaxFileSize) return CKR_ARGUMENTS_BAD;
    unsigned long present = 0;
    const CK_RV found = keycore::QXGetFileSize(hDev, fileID, &present);
    if (found == CKR_OK) {
        if (!fresh && present >= size) return CKR_OK;
        if (CK_RV rv = keycore::QXDeleteFile(hDev, fileID, 0, 1)) return rv;
    } else if (found != KCR_SW_FILE_NOT_FOUND) {
        return found;
    }
    _QX_MEM_FILEINFO info{};
    info.dwFileID = fileID;
    info.dwFileType = kBinaryFile;
    info.dwFileSize = std::min(kMaxFileSize, (size + kFileGranule - 1) / kFileGranule * kFileGranule);
    info.dwReadRight = kAccessUserPin;
    info.dwWriteRight = kAccessFree;
    return keycore::QXCreateFile(hDev, &info);
}

}  // namespace p11
