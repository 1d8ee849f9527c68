// AppEntries.cpp - the exported application and PIN functions: QXSKF_
// implementations over skf::app and the SKF_ frames. PINs show in the log
// lines as their lengths only.
#include "AppFunctions.h"
#include "QxskfApi.h"
#include "device/DeviceFunctions.h"
#include "device/DeviceName.h"

using namespace skf;

// Exports the application and PIN calls in two layers. An SKF_ frame logs its arguments, checks
// that the handle is registered, calls the QXSKF_ function of the same name and logs the result;
// the QXSKF_ function passes the arguments on to skf::app inside Guarded. A handle that fails the
// check returns straight away, so the log then shows an Enter line without an Exit line.
// SKF_InitToken differs: it starts from a device name, connects the device itself and disconnects
// it before returning.
SKF_API ULONG QXSKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPIN, DWORD dwAdminPinRetryCount,
                                      LPSTR szUserPIN, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                      HAPPLICATION* phApplication)
{
    return Guarded([&] {
        return app::CreateApplication(hDev, szAppName, szAdminPIN, dwAdminPinRetryCount, szUserPIN,
                                      dwUserPinRetryCount, dwCreateFileRights, phApplication);
    });
}
SKF_API ULONG QXSKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize)
{
    return Guarded([&] { return app::EnumApplication(hDev, szAppName, pulSize); });
}
// Ignores both arguments and sends nothing to the key, so the answer is the same for each device
// and name. It needs no Guarded because it calls nothing.
SKF_API ULONG QXSKF_DeleteApplication(DEVHANDLE, LPSTR)
{
    return SAR_NOTSUPPORTYETERR;
}
SKF_API ULONG QXSKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication)
{
    return Guarded([&] { return app::OpenApplication(hDev, szAppName, phApplication); });
}
SKF_API ULONG QXSKF_CloseApplication(HAPPLICATION hApplication)
{
    return Guarded([&] { return app::CloseApplication(hApplication); });
}
// szPIN is passed on only to keep the signature; app::VerifyPIN leaves that parameter unnamed and
// gets the PIN another way.
SKF_API ULONG QXSKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount)
{
    return Guarded([&] { return app::VerifyPIN(hApplication, ulPINType, szPIN, pulRetryCount); });
}
SKF_API ULONG QXSKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPIN, LPSTR szNewPIN,
                              ULONG* pulRetryCount)
{
    return Guarded([&] { return app::ChangePIN(hApplication, ulPINType, szOldPIN, szNewPIN, pulRetryCount); });
}
SKF_API ULONG QXSKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                               ULONG* pulRemainRetryCount, BOOL* pbDefaultPin)
{
    return Guarded([&] {
        return app::GetPINInfo(hApplication, ulPINType, pulMaxRetryCount, pulRemainRetryCount, pbDefaultPin);
    });
}
// There is no PIN type here: the admin PIN is the one presented and the user PIN is the one
// replaced.
SKF_API ULONG QXSKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG* pulRetryCount)
{
    return Guarded([&] { return app::UnblockPIN(hApplication, szAdminPIN, szNewUserPIN, pulRetryCount); });
}
SKF_API ULONG QXSKF_ClearSecureState(HAPPLICATION hApplication)
{
    return Guarded([&] { return app::ClearSecureState(hApplication); });
}
SKF_API ULONG QXSKF_Format(DEVHANDLE hDev, char* szSOPin, DWORD dwSOPinMaxRetryCount, char* szUserPin,
                           DWORD dwUserPinMaxRetryCount, char* szLable)
{
    return Guarded([&] {
        return app::Format(hDev, szSOPin, dwSOPinMaxRetryCount, szUserPin, dwUserPinMaxRetryCount, szLable);
    });
}
// Works on a device that is already connected. SKF_InitToken calls it between its connect and its
// disconnect.
SKF_API ULONG QXSKF_Init(DEVHANDLE hDev, LPSTR szNewUserPIN)
{
    return Guarded([&] { return app::Init(hDev, szNewUserPIN); });
}

// The retry count is a pure output, so it is missing from the Enter line and appears only on Exit.
// The PINs are logged through SecretLength in both lines; a new log line here must do the same, or
// the PIN itself would reach the log.
SKF_API ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPIN, LPSTR szNewPIN,
                            ULONG* pulRetryCount)
{
    SKF_LOG("Enter SKF_ChangePIN (HAPPLICATION hApplication = 0x%x, ULONG ulPINType = 0x%x, LPSTR szOldPIN = 0x%x, "
            "LPSTR szNewPIN = 0x%x)",
            HandleValue(hApplication), ulPINType, SecretLength(szOldPIN), SecretLength(szNewPIN));
    // This check is made on the application registry, while the frames that take a DEVHANDLE ask
    // the device registry. app::ChangePIN looks the handle up again, because the handle can be
    // closed by another thread between the two steps.
    if (!Applications().IsRegistered(hApplication)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ChangePIN(hApplication, ulPINType, szOldPIN, szNewPIN, pulRetryCount);
    SKF_LOG("Exit  SKF_ChangePIN (HAPPLICATION hApplication = 0x%x, ULONG ulPINType = 0x%x, LPSTR szOldPIN = 0x%x, "
            "LPSTR szNewPIN = 0x%x, ULONG *pulRetryCount = 0x%x),ulRet=0x%x",
            HandleValue(hApplication), ulPINType, SecretLength(szOldPIN), SecretLength(szNewPIN),
            Deref(pulRetryCount), ulRet);
    return ulRet;
}

// The three outputs are filled together or not at all: app::GetPINInfo writes them only once the
// key has answered. After a failed call the values in the Exit line are therefore not PIN
// information.
SKF_API ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                             ULONG* pulRemainRetryCount, BOOL* pbDefaultPin)
{
    SKF_LOG("Enter SKF_GetPINInfo (HAPPLICATION hApplication = 0x%x, ULONG ulPINType = 0x%x)",
            HandleValue(hApplication), ulPINType);
    if (!Applications().IsRegistered(hApplication)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_GetPINInfo(hApplication, ulPINType, pulMaxRetryCount, pulRemainRetryCount, pbDefaultPin);
    SKF_LOG("Exit  SKF_GetPINInfo (HAPPLICATION hApplication = 0x%x, ULONG ulPINType = 0x%x, "
            "ULONG *pulMaxRetryCount = 0x%x, ULONG *pulRemainRetryCount = 0x%x, BOOL *pbDefaultPin = %d),ulRet=0x%x",
            HandleValue(hApplication), ulPINType, Deref(pulMaxRetryCount), Deref(pulRemainRetryCount),
            static_cast<int>(Deref(pbDefaultPin)), ulRet);
    return ulRet;
}

// The logged length describes the szPIN argument, not the PIN that was judged, since
// app::VerifyPIN does not read the argument. The retry count in the Exit line is worth reading on
// failure too, because it is written after a wrong PIN as well.
SKF_API ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount)
{
    SKF_LOG("Enter SKF_VerifyPIN (HAPPLICATION hApplication = 0x%x, ULONG ulPINType = 0x%x, LPSTR szPIN = 0x%x)",
            HandleValue(hApplication), ulPINType, SecretLength(szPIN));
    if (!Applications().IsRegistered(hApplication)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_VerifyPIN(hApplication, ulPINType, szPIN, pulRetryCount);
    SKF_LOG("Exit  SKF_VerifyPIN (HAPPLICATION hApplication = 0x%x, ULONG ulPINType = 0x%x, LPSTR szPIN = 0x%x, "
            "ULONG *pulRetryCount = 0x%x),ulRet=0x%x",
            HandleValue(hApplication), ulPINType, SecretLength(szPIN), Deref(pulRetryCount), ulRet);
    return ulRet;
}

// The count in the Exit line comes from the unlock call, which presents the admin PIN. A failed
// unlock is reported as SAR_PIN_INCORRECT whatever the key's own code was.
SKF_API ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG* pulRetryCount)
{
    SKF_LOG("Enter SKF_UnblockPIN (HAPPLICATION hApplication = 0x%x, LPSTR szAdminPIN = 0x%x, "
            "LPSTR szNewUserPIN = 0x%x)",
            HandleValue(hApplication), SecretLength(szAdminPIN), SecretLength(szNewUserPIN));
    if (!Applications().IsRegistered(hApplication)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_UnblockPIN(hApplication, szAdminPIN, szNewUserPIN, pulRetryCount);
    SKF_LOG("Exit  SKF_UnblockPIN (HAPPLICATION hApplication = 0x%x, LPSTR szAdminPIN = 0x%x, "
            "LPSTR szNewUserPIN = 0x%x, ULONG *pulRetryCount = 0x%x),ulRet=0x%x",
            HandleValue(hApplication), SecretLength(szAdminPIN), SecretLength(szNewUserPIN), Deref(pulRetryCount),
            ulRet);
    return ulRet;
}

// The application handle stays registered after this call; only SKF_CloseApplication takes it out.
SKF_API ULONG SKF_ClearSecureState(HAPPLICATION hApplication)
{
    SKF_LOG("Enter SKF_ClearSecureState (HAPPLICATION hApplication = 0x%x)", HandleValue(hApplication));
    if (!Applications().IsRegistered(hApplication)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ClearSecureState(hApplication);
    SKF_LOG("Exit  SKF_ClearSecureState (HAPPLICATION hApplication = 0x%x),ulRet=0x%x", HandleValue(hApplication),
            ulRet);
    return ulRet;
}

// The application does not exist yet, so the check before the call is made on the device handle.
// Both retry counts are logged as the caller gave them, before app::CreateApplication limits them
// to 8: a request for 10 shows as 0xa although 8 is sent to the key.
SKF_API ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPIN, DWORD dwAdminPinRetryCount,
                                    LPSTR szUserPIN, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                    HAPPLICATION* phApplication)
{
    SKF_LOG("Enter SKF_CreateApplication (DEVHANDLE hDev = 0x%x, LPSTR szAppName = %s, LPSTR szAdminPIN = 0x%x, "
            "DWORD dwAdminPinRetryCount = 0x%x, LPSTR szUserPIN = 0x%x, DWORD dwUserPinRetryCount = 0x%x, "
            "DWORD dwCreateFileRights = 0x%x)",
            HandleValue(hDev), Text(szAppName), SecretLength(szAdminPIN), dwAdminPinRetryCount,
            SecretLength(szUserPIN), dwUserPinRetryCount, dwCreateFileRights);
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_CreateApplication(hDev, szAppName, szAdminPIN, dwAdminPinRetryCount, szUserPIN,
                                                dwUserPinRetryCount, dwCreateFileRights, phApplication);
    // The new handle is logged only on SAR_OK. On failure app::CreateApplication leaves
    // *phApplication untouched, so 0 is printed instead of whatever the caller's variable held.
    SKF_LOG("Exit  SKF_CreateApplication (DEVHANDLE hDev = 0x%x, LPSTR szAppName = %s, "
            "HAPPLICATION *phApplication = 0x%x),ulRet=0x%x",
            HandleValue(hDev), Text(szAppName), ulRet == SAR_OK ? Deref(phApplication) : 0u, ulRet);
    return ulRet;
}

SKF_API ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize)
{
    // On entry szAppName is an output buffer with no defined text yet, so its address is logged
    // and not its content. *pulSize is the caller's buffer size here and the length of the list in
    // the Exit line.
    SKF_LOG("Enter SKF_EnumApplication (DEVHANDLE hDev = 0x%x, LPSTR szAppName = 0x%x, ULONG *pulSize = 0x%x)",
            HandleValue(hDev), HandleValue(szAppName), Deref(pulSize));
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_EnumApplication(hDev, szAppName, pulSize);
    // The names are read back only when the call wrote them. A null szAppName is a size query,
    // which succeeds without a list, and a short buffer fails without being filled. Deref(pulSize)
    // is by now the list length: a caller who offered 64 bytes has 11 joined, so the rest of the
    // buffer is not read.
    const std::string names = ulRet == SAR_OK && szAppName ? JoinNames(szAppName, Deref(pulSize)) : std::string();
    SKF_LOG("Exit  SKF_EnumApplication (DEVHANDLE hDev = 0x%x, LPSTR szAppName = %s, ULONG *pulSize = 0x%x),"
            "ulRet=0x%x",
            HandleValue(hDev), names.c_str(), Deref(pulSize), ulRet);
    return ulRet;
}

// An unregistered device handle gets SAR_INVALIDHANDLEERR; a registered one gets
// SAR_NOTSUPPORTYETERR from the implementation. The name is only logged.
SKF_API ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName)
{
    SKF_LOG("Enter SKF_DeleteApplication (DEVHANDLE hDev = 0x%x, LPSTR szAppName = %s)", HandleValue(hDev),
            Text(szAppName));
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_DeleteApplication(hDev, szAppName);
    SKF_LOG("Exit  SKF_DeleteApplication (DEVHANDLE hDev = 0x%x, LPSTR szAppName = %s),ulRet=0x%x",
            HandleValue(hDev), Text(szAppName), ulRet);
    return ulRet;
}

// As with creation, the handle is shown only on SAR_OK, since a refused open writes nothing to
// *phApplication.
SKF_API ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication)
{
    SKF_LOG("Enter SKF_OpenApplication (DEVHANDLE hDev = 0x%x, LPSTR szAppName = %s)", HandleValue(hDev),
            Text(szAppName));
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_OpenApplication(hDev, szAppName, phApplication);
    SKF_LOG("Exit  SKF_OpenApplication (DEVHANDLE hDev = 0x%x, LPSTR szAppName = %s, "
            "HAPPLICATION *phApplication = 0x%x),ulRet=0x%x",
            HandleValue(hDev), Text(szAppName), ulRet == SAR_OK ? Deref(phApplication) : 0u, ulRet);
    return ulRet;
}

// A successful close removes the handle from the registry, so a second close with the same handle
// already stops at the check below and writes no Exit line.
SKF_API ULONG SKF_CloseApplication(HAPPLICATION hApplication)
{
    SKF_LOG("Enter SKF_CloseApplication (HAPPLICATION hApplication = 0x%x)", HandleValue(hApplication));
    if (!Applications().IsRegistered(hApplication)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_CloseApplication(hApplication);
    SKF_LOG("Exit  SKF_CloseApplication (HAPPLICATION hApplication = 0x%x),ulRet=0x%x", HandleValue(hApplication),
            ulRet);
    return ulRet;
}

// Takes a device handle, not an application handle: app::Format selects the default application
// itself. The label is logged as text, the two PINs as lengths.
SKF_API ULONG SKF_Format(DEVHANDLE hDev, char* szSOPin, DWORD dwSOPinMaxRetryCount, char* szUserPin,
                         DWORD dwUserPinMaxRetryCount, char* szLable)
{
    SKF_LOG("Enter SKF_Format (DEVHANDLE hDev = 0x%x, char *szSOPin = 0x%x, DWORD dwSOPinMaxRetryCount = 0x%x, "
            "char *szUserPin = 0x%x, DWORD dwUserPinMaxRetryCount = 0x%x, char *szLable = %s)",
            HandleValue(hDev), SecretLength(szSOPin), dwSOPinMaxRetryCount, SecretLength(szUserPin),
            dwUserPinMaxRetryCount, Text(szLable));
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_Format(hDev, szSOPin, dwSOPinMaxRetryCount, szUserPin, dwUserPinMaxRetryCount, szLable);
    SKF_LOG("Exit  SKF_Format (DEVHANDLE hDev = 0x%x, char *szSOPin = 0x%x, DWORD dwSOPinMaxRetryCount = 0x%x, "
            "char *szUserPin = 0x%x, DWORD dwUserPinMaxRetryCount = 0x%x, char *szLable = %s),ulRet=0x%x",
            HandleValue(hDev), SecretLength(szSOPin), dwSOPinMaxRetryCount, SecretLength(szUserPin),
            dwUserPinMaxRetryCount, Text(szLable), ulRet);
    return ulRet;
}

// Sets a new user PIN on the key called szName. The refusals are stored in ulRet instead of being
// returned, so this function writes its Exit line on each path, unlike the frames that check a
// handle.
SKF_API ULONG SKF_InitToken(LPSTR szName, LPSTR Pincode)
{
    SKF_LOG("Enter SKF_InitToken (LPSTR szName = %s, LPSTR Pincode = 0x%x)", Text(szName), SecretLength(Pincode));
    // The PIN and the device authentication are judged before the key is
    // connected, so that a refused call sends nothing to it.
    unsigned long slot = 0;
    DEVHANDLE hDev = nullptr;
    ULONG ulRet = SAR_OK;
    // Exactly six: app::Init passes the fixed length 6 for the new PIN. A PIN of five or seven
    // ends here with SAR_INVALIDPARAMERR, and no connection is made.
    if (!Pincode || PinLength(Pincode) != 6) ulRet = SAR_INVALIDPARAMERR;
    else if (SlotOfDeviceName(szName, slot) && !device::SlotAuthenticated(slot)) ulRet = SAR_FAIL;
    else ulRet = QXSKF_ConnectDev(szName, &hDev);
    // Only a successful connect gives a handle to work on and to close.
    if (ulRet == SAR_OK) {
        SKF_LOG("SKF_InitToken: ghc_hDev.Register(hDev=0x%x)", HandleValue(hDev));
        SKF_LOG("SKF_InitToken: QXSKF_Init(hDev=0x%x)", HandleValue(hDev));
        ulRet = QXSKF_Init(hDev, Pincode);
        // Runs whether the initialisation succeeded or not, because the handle was opened here and
        // the caller never sees it. The result is dropped so that ulRet keeps telling how the
        // initialisation went.
        SKF_DisConnectDev(hDev);
    }
    SKF_LOG("Exit  SKF_InitToken (LPSTR szName = %s, LPSTR Pincode = 0x%x),ulRet=0x%x", Text(szName),
            SecretLength(Pincode), ulRet);
    return ulRet;
}
