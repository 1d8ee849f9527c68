// FileFunctions.cpp - the SKF file functions over the token manager's file
// and data-object functions. Every function holds the key's transaction from
// its directory read to its return, so the read-modify-write of an entry is
// never interleaved with another process's.
#include "FileFunctions.h"

#include <algorithm>
#include <optional>

#include "SecureBuffer.h"
#include "SkfDirectory.h"
#include "app/AppFunctions.h"

namespace skf {
namespace files {

namespace {

constexpr unsigned char kDataObjectType = 0x30;
constexpr unsigned long kSkfFileType = 0x28;

// Name checks: SAR_OK, SAR_INVALIDPARAMERR (null) or SAR_NAMELENERR.
ULONG CheckName(const char* name, size_t& len)
{
    if (!name) return SAR_INVALIDPARAMERR;
    len = strnlen(name, kSkfFileNameField);
    return len == 0 || len > kSkfFileNameMax ? SAR_NAMELENERR : SAR_OK;
}

// The directory as long as its file is: a directory made for few data
// objects holds fewer than ten entries, and none is taken past its end.
bool ReadDirectory(long hDev, SkfDirectory& dir)
{
    unsigned long fileSize = 0;
    if (QXTokenDll.QXGetFileSizeEx(hDev, kSkfDirFileID, &fileSize, static_cast<unsigned long*>(nullptr)) != 0)
        return false;
    uint8_t bytes[kSkfDirSize] = {};
    unsigned long len = std::min<unsigned long>(fileSize, sizeof bytes);
    if (len >= kSkfDirEntrySize && QXTokenDll.QXReadFileEx(hDev, kSkfDirFileID, 0UL, bytes, &len) != 0) return false;
    dir = ParseSkfDirectory(bytes, std::min<unsigned long>(len, fileSize));
    return true;
}

// An application's named file, found in the directory within the key's
// transaction (with the application's DF current), which the record holds
// until it goes out of scope.
struct NamedFile {
    std::shared_ptr<SKFDev> dev;
    size_t nameLen = 0;
    std::optional<ApplicationTransaction> transaction;
    SkfDirectory dir;
    size_t index = 0;
    const SkfFileEntry& entry() const { return dir[index]; }
};

// What the functions on a named file take, in this order: the application,
// the caller's arguments (argsOk), the name, the key's transaction, the
// directory and the name's entry. SAR_OK with *file filled in, else the answer.
ULONG OpenNamedFile(HAPPLICATION hApplication, const char* name, bool argsOk, NamedFile* file)
{
    std::shared_ptr<SKFApp> app = ApplicationOf(hApplication);
    file->dev = DeviceOfApplication(app);
    if (!file->dev) return SAR_INVALIDHANDLEERR;
    if (!argsOk) return SAR_INVALIDPARAMERR;
    if (const ULONG r = CheckName(name, file->nameLen)) return r;
    file->transaction.emplace(file->dev->hDev, app->wAppFID);
    if (!file->transaction->ok()) return SAR_FAIL;
    if (!ReadDirectory(file->dev->hDev, file->dir)) return SAR_FAIL;
    const int found = FindSkfFile(file->dir, name, file->nameLen);
    if (found < 0) return SAR_FILE_NOT_EXIST;
    file->index = static_cast<size_t>(found);
    return SAR_OK;
}

unsigned long WriteEntry(long hDev, size_t index, const SkfFileEntry& entry)
{
    std::array<uint8_t, kSkfDirEntrySize> bytes = EncodeSkfEntry(entry);
    return QXTokenDll.QXWriteFileEx(hDev, kSkfDirFileID, static_cast<unsigned long>(index * kSkfDirEntrySize),
                                    bytes.data(), static_cast<unsigned long>(bytes.size()));
}

}  // namespace

ULONG CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,
                 ULONG ulWriteRights)
{
    std::shared_ptr<SKFApp> app = ApplicationOf(hApplication);
    std::shared_ptr<SKFDev> dev = DeviceOfApplication(app);
    if (!dev) return SAR_INVALIDHANDLEERR;
    size_t nameLen = 0;
    if (const ULONG r = CheckName(szFileName, nameLen)) return r;
    // The directory keeps a size of 16 bits.
    if (ulFileSize > 0xFFFF) return SAR_INVALIDPARAMERR;
    const unsigned char readAccess = app::AccessByte(ulReadRights);
    const unsigned char writeAccess = app::AccessByte(ulWriteRights);

    ApplicationTransaction transaction(dev->hDev, app->wAppFID);
    if (!transaction.ok()) return SAR_FAIL;
    SkfDirectory dir;
    if (!ReadDirectory(dev->hDev, dir)) return SAR_FAIL;
    if (FindSkfFile(dir, szFileName, nameLen) >= 0) return SAR_FILE_ALREADY_EXIST;
    // A full directory is answered before anything is created on the key.
    const int index = FreeSkfEntry(dir);
    if (index < 0) return SAR_NO_ROOM;

    unsigned long fid = 0;
    if (QXTokenDll.QXGetFreeDataObjectFIDEx(dev->hDev, &fid) != 0) return SAR_FAIL;
    _QX_MEM_FILEINFO info{};
    info.dwFileID = fid;
    info.dwFileType = kSkfFileType;
    info.dwFileSize = ulFileSize;
    info.dwReadRight = readAccess;
    info.dwWriteRight = writeAccess;
    info.dwDeleteRight = writeAccess;
    if (const unsigned long r = QXTokenDll.QXCreateFileEx(dev->hDev, &info)) return SarFromFileResult(r, true);

    SkfFileEntry entry;
    entry.bState = 0;
    entry.wFileID = static_cast<uint16_t>(fid);
    entry.name.assign(szFileName, nameLen);
    entry.wFileSize = static_cast<uint16_t>(ulFileSize);
    entry.bReadRights = static_cast<uint8_t>(ulReadRights);
    entry.bWriteRights = static_cast<uint8_t>(ulWriteRights);
    if (QXTokenDll.QXRegisterDataObjectEx(dev->hDev, static_cast<short>(1), fid, kDataObjectType) != 0)
        return SAR_FAIL;
    return SarFromFileResult(WriteEntry(dev->hDev, static_cast<size_t>(index), entry));
}

ULONG DeleteFile(HAPPLICATION hApplication, LPSTR szFileName)
{
    NamedFile file;
    if (const ULONG r = OpenNamedFile(hApplication, szFileName, true, &file)) return r;
    const long hDev = file.dev->hDev;
    const unsigned long fid = file.entry().wFileID;
    if (const unsigned long r =
            QXTokenDll.QXDeleteFileEx(hDev, fid, static_cast<short>(0), static_cast<short>(1)))
        return SarFromFileResult(r);
    if (QXTokenDll.QXRegisterDataObjectEx(hDev, static_cast<short>(0), fid, kDataObjectType) != 0)
        return SAR_FAIL;
    return SarFromFileResult(WriteEntry(hDev, file.index, SkfFileEntry{}));
}

ULONG EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize)
{
    std::shared_ptr<SKFApp> app = ApplicationOf(hApplication);
    std::shared_ptr<SKFDev> dev = DeviceOfApplication(app);
    if (!dev) return SAR_INVALIDHANDLEERR;
    if (!pulSize) return SAR_INVALIDPARAMERR;
    ApplicationTransaction transaction(dev->hDev, app->wAppFID);
    if (!transaction.ok()) return SAR_FAIL;
    SkfDirectory dir;
    if (!ReadDirectory(dev->hDev, dir)) return SAR_FAIL;
    std::string list;
    for (const SkfFileEntry& entry : dir) {
        if (!entry.InUse()) continue;
        list += entry.name;
        list += '\0';
    }
    if (!list.empty()) list += '\0';
    const ULONG needed = static_cast<ULONG>(list.size());
    if (ULONG answer = SAR_OK; skf::LengthAnswered(szFileList, pulSize, needed, &answer)) return answer;
    memcpy(szFileList, list.data(), needed);
    *pulSize = needed;
    return SAR_OK;
}

ULONG GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo)
{
    NamedFile file;
    if (const ULONG r = OpenNamedFile(hApplication, szFileName, szFileName && pFileInfo, &file)) return r;
    const SkfFileEntry& entry = file.entry();
    memset(pFileInfo, 0, sizeof *pFileInfo);
    memcpy(pFileInfo->FileName, szFileName, file.nameLen);
    pFileInfo->FileSize = entry.wFileSize;
    pFileInfo->ReadRights = entry.bReadRights;
    pFileInfo->WriteRights = entry.bWriteRights;
    return SAR_OK;
}

ULONG ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize, BYTE* pbOutData,
               ULONG* pulOutLen)
{
    NamedFile file;
    const bool argsOk = ulOffset <= 0xFFFF && ulSize <= 0xFFFF && pulOutLen && szFileName;
    if (const ULONG r = OpenNamedFile(hApplication, szFileName, argsOk, &file)) return r;
    const long hDev = file.dev->hDev;
    const SkfFileEntry& entry = file.entry();
    // What lies in the file from the offset on, at most what was asked for.
    const unsigned long available = ulOffset < entry.wFileSize ? entry.wFileSize - ulOffset : 0;
    unsigned long want = std::min<unsigned long>(available, ulSize);
    if (want == 0) {
        *pulOutLen = 0;
        return SAR_OK;
    }
    qx::SecureBytes data(want);
    if (const unsigned long r = QXTokenDll.QXReadFileEx(hDev, static_cast<unsigned long>(entry.wFileID),
                                                        static_cast<unsigned long>(ulOffset), data.data(), &want))
        return SarFromFileResult(r, false, true);
    const ULONG got = static_cast<ULONG>(std::min<unsigned long>(want, std::min<unsigned long>(data.size(), ulSize)));
    if (pbOutData) memcpy(pbOutData, data.data(), got);
    *pulOutLen = got;
    return SAR_OK;
}

ULONG WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData, ULONG ulSize)
{
    NamedFile file;
    if (const ULONG r = OpenNamedFile(hApplication, szFileName, szFileName && pbData && ulSize != 0, &file)) return r;
    const long hDev = file.dev->hDev;
    const SkfFileEntry& entry = file.entry();
    if (ulOffset >= entry.wFileSize || static_cast<unsigned long>(ulOffset) + ulSize > entry.wFileSize)
        return SAR_WRITEFILEERR;
    return SarFromFileResult(QXTokenDll.QXWriteFileEx(hDev, static_cast<unsigned long>(entry.wFileID),
                                                      static_cast<unsigned long>(ulOffset), pbData,
                                                      static_cast<unsigned long>(ulSize)));
}

}  // namespace files
}  // namespace skf
