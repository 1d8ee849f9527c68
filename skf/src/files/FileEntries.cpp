// FileEntries.cpp - the exported SKF file functions: QXSKF_ implementations
// over skf::files and the SKF_ frames. File contents are never logged.
#include "FileFunctions.h"
#include "QxskfApi.h"

using namespace skf;

// files::CreateFile refuses a size above 0xFFFF, because the directory entry keeps 16 bits of it,
// and a name that is empty or longer than 31 characters. A name already present or a full
// directory is answered before the key is changed.
SKF_API ULONG QXSKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,
                               ULONG ulWriteRights)
{
    return Guarded(
        [&] { return files::CreateFile(hApplication, szFileName, ulFileSize, ulReadRights, ulWriteRights); });
}
// The data file goes first, then its registration, and last its directory entry, which is
// overwritten as free. A failing step returns at once, so the later ones do not run.
SKF_API ULONG QXSKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName)
{
    return Guarded([&] { return files::DeleteFile(hApplication, szFileName); });
}
// The list is each name with its NUL, then one closing NUL: files "a" and "bc" need 2 + 3 + 1 = 6
// bytes. With no files it is empty and needs 0, without the closing NUL.
SKF_API ULONG QXSKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize)
{
    return Guarded([&] { return files::EnumFiles(hApplication, szFileList, pulSize); });
}
// The structure is cleared and filled only once the name is found, so a failed call leaves it as
// the caller had it.
SKF_API ULONG QXSKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo)
{
    return Guarded([&] { return files::GetFileInfo(hApplication, szFileName, pFileInfo); });
}
// A read is cut at the end of the file: with 100 bytes, offset 90 and size 32 give 10 bytes. An
// offset at or past the end gives SAR_OK and length 0.
SKF_API ULONG QXSKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                             BYTE* pbOutData, ULONG* pulOutLen)
{
    return Guarded([&] { return files::ReadFile(hApplication, szFileName, ulOffset, ulSize, pbOutData, pulOutLen); });
}
// Unlike a read, a write is not cut to fit: in a file of 100 bytes, offset 90 takes 10 bytes,
// while 11 give SAR_WRITEFILEERR and nothing is written. A size of 0 is a parameter error.
SKF_API ULONG QXSKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData, ULONG ulSize)
{
    return Guarded([&] { return files::WriteFile(hApplication, szFileName, ulOffset, pbData, ulSize); });
}

SKF_API ULONG SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,
                             ULONG ulWriteRights)
{
    SKF_LOG("Enter SKF_CreateFile (HAPPLICATION hApplication = 0x%x, LPSTR szFileName = %s, ULONG ulFileSize = 0x%x, "
            "ULONG ulReadRights = 0x%x, ULONG ulWriteRights = 0x%x)",
            HandleValue(hApplication), Text(szFileName), ulFileSize, ulReadRights, ulWriteRights);
    // The handle is tested ahead of the other arguments, so an unregistered one gives
    // SAR_INVALIDHANDLEERR whatever they hold. This return leaves an Enter line in the log with no
    // Exit line after it; the other SKF_ functions here do the same.
    if (!Applications().IsRegistered(hApplication)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_CreateFile(hApplication, szFileName, ulFileSize, ulReadRights, ulWriteRights);
    SKF_LOG("Exit  SKF_CreateFile (HAPPLICATION hApplication = 0x%x, LPSTR szFileName = %s, ULONG ulFileSize = 0x%x, "
            "ULONG ulReadRights = 0x%x, ULONG ulWriteRights = 0x%x),ulRet=0x%x",
            HandleValue(hApplication), Text(szFileName), ulFileSize, ulReadRights, ulWriteRights, ulRet);
    return ulRet;
}

SKF_API ULONG SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName)
{
    SKF_LOG("Enter SKF_DeleteFile (HAPPLICATION hApplication = 0x%x, LPSTR szFileName = %s)",
            HandleValue(hApplication), Text(szFileName));
    if (!Applications().IsRegistered(hApplication)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_DeleteFile(hApplication, szFileName);
    SKF_LOG("Exit  SKF_DeleteFile (HAPPLICATION hApplication = 0x%x, LPSTR szFileName = %s),ulRet=0x%x",
            HandleValue(hApplication), Text(szFileName), ulRet);
    return ulRet;
}

SKF_API ULONG SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize)
{
    // The list is logged as a pointer here, since the buffer holds no names until the call has
    // filled it.
    SKF_LOG("Enter SKF_EnumFiles (HAPPLICATION hApplication = 0x%x, LPSTR szFileList = 0x%x, ULONG *pulSize = 0x%x)",
            HandleValue(hApplication), HandleValue(szFileList), Deref(pulSize));
    if (!Applications().IsRegistered(hApplication)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_EnumFiles(hApplication, szFileList, pulSize);
    // The names are separated by NULs, so %s on the raw buffer would stop after the first. They
    // are joined only after a success with a buffer given, when *pulSize is the length of the
    // list; a length query has no buffer to read.
    const std::string names = ulRet == SAR_OK && szFileList ? JoinNames(szFileList, Deref(pulSize)) : std::string();
    SKF_LOG("Exit  SKF_EnumFiles (HAPPLICATION hApplication = 0x%x, LPSTR szFileList = %s, ULONG *pulSize = 0x%x),"
            "ulRet=0x%x",
            HandleValue(hApplication), names.c_str(), Deref(pulSize), ulRet);
    return ulRet;
}

SKF_API ULONG SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo)
{
    SKF_LOG("Enter SKF_GetFileInfo (HAPPLICATION hApplication = 0x%x, LPSTR szFileName = %s)",
            HandleValue(hApplication), Text(szFileName));
    if (!Applications().IsRegistered(hApplication)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_GetFileInfo(hApplication, szFileName, pFileInfo);
    // The %i takes two arguments, SKF_LOG_FILEATTRIBUTE and the structure's pointer, so keep them
    // adjacent and in this order. The pointer is passed only on success, as a failed call has not
    // filled the structure.
    SKF_LOG("Exit  SKF_GetFileInfo (HAPPLICATION hApplication = 0x%x, LPSTR szFileName = %s, "
            "FILEATTRIBUTE *pFileInfo = %i),ulRet=0x%x",
            HandleValue(hApplication), Text(szFileName), SKF_LOG_FILEATTRIBUTE,
            ulRet == SAR_OK ? static_cast<const void*>(pFileInfo) : nullptr, ulRet);
    return ulRet;
}

SKF_API ULONG SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                           BYTE* pbOutData, ULONG* pulOutLen)
{
    SKF_LOG("Enter SKF_ReadFile (HAPPLICATION hApplication = 0x%x, LPSTR szFileName = %s, ULONG ulOffset = 0x%x, "
            "ULONG ulSize = 0x%x)",
            HandleValue(hApplication), Text(szFileName), ulOffset, ulSize);
    if (!Applications().IsRegistered(hApplication)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ReadFile(hApplication, szFileName, ulOffset, ulSize, pbOutData, pulOutLen);
    // Logged after the call, so *pulOutLen is the count delivered; on failure it is still what the
    // caller stored there.
    SKF_LOG("Exit  SKF_ReadFile (HAPPLICATION hApplication = 0x%x, LPSTR szFileName = %s, ULONG ulOffset = 0x%x, "
            "ULONG ulSize = 0x%x, ULONG *pulOutLen = 0x%x),ulRet=0x%x",
            HandleValue(hApplication), Text(szFileName), ulOffset, ulSize, Deref(pulOutLen), ulRet);
    return ulRet;
}

SKF_API ULONG SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData, ULONG ulSize)
{
    SKF_LOG("Enter SKF_WriteFile (HAPPLICATION hApplication = 0x%x, LPSTR szFileName = %s, ULONG ulOffset = 0x%x, "
            "ULONG ulSize = 0x%x)",
            HandleValue(hApplication), Text(szFileName), ulOffset, ulSize);
    if (!Applications().IsRegistered(hApplication)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_WriteFile(hApplication, szFileName, ulOffset, pbData, ulSize);
    // No written count is logged, since the function has no output length: SAR_OK stands for the
    // whole ulSize.
    SKF_LOG("Exit  SKF_WriteFile (HAPPLICATION hApplication = 0x%x, LPSTR szFileName = %s, ULONG ulOffset = 0x%x, "
            "ULONG ulSize = 0x%x),ulRet=0x%x",
            HandleValue(hApplication), Text(szFileName), ulOffset, ulSize, ulRet);
    return ulRet;
}
