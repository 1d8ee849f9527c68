// AppFunctions.h - the application and PIN functions of the SKF provider:
// the key's one application "QuillVELA" (DF 0x4D01), new application DFs,
// PIN verification through the token manager's cache or dialog, change,
// unblock, PIN information, and the two re-initialisations.
#ifndef SKF_APP_FUNCTIONS_H
#define SKF_APP_FUNCTIONS_H

#include "SkfFrame.h"
#include "qx_app_files.h"

namespace skf {
namespace app {

constexpr unsigned short kDefaultAppFID = QX_DEFAULT_APP_FID;

// The key's access byte for a GM/T 0016 account value (0 for an unknown one).
unsigned char AccessByte(ULONG rights);
// PIN type 0 (administrator) -> 1, 1 (user) -> 2; 0 for any other.
unsigned RoleOfPinType(ULONG type);

ULONG CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPIN, DWORD dwAdminPinRetryCount,
                        LPSTR szUserPIN, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                        HAPPLICATION* phApplication);
ULONG EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize);
ULONG OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication);
ULONG CloseApplication(HAPPLICATION hApplication);
ULONG VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount);
ULONG ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPIN, LPSTR szNewPIN, ULONG* pulRetryCount);
ULONG GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount,
                 BOOL* pbDefaultPin);
ULONG UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG* pulRetryCount);
ULONG ClearSecureState(HAPPLICATION hApplication);
ULONG Format(DEVHANDLE hDev, char* szSOPin, DWORD dwSOPinMaxRetryCount, char* szUserPin,
             DWORD dwUserPinMaxRetryCount, char* szLable);
ULONG Init(DEVHANDLE hDev, LPSTR szNewUserPIN);

}  // namespace app
}  // namespace skf

#endif  // SKF_APP_FUNCTIONS_H
