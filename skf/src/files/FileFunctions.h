// FileFunctions.h - the SKF files of the application: each one a
// data-object file of the token manager, named in EF_SKFDIR.
#ifndef SKF_FILE_FUNCTIONS_H
#define SKF_FILE_FUNCTIONS_H

#include "SkfFrame.h"

namespace skf {
namespace files {

ULONG CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,
                 ULONG ulWriteRights);
ULONG DeleteFile(HAPPLICATION hApplication, LPSTR szFileName);
ULONG EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize);
ULONG GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo);
ULONG ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize, BYTE* pbOutData,
               ULONG* pulOutLen);
ULONG WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData, ULONG ulSize);

}  // namespace files
}  // namespace skf

#endif  // SKF_FILE_FUNCTIONS_H
