// AppFunctions.cpp - the application and PIN functions of the SKF provider.
#include "AppFunctions.h"

#include <algorithm>

#include "SecureBuffer.h"
#include "device/DeviceFunctions.h"

namespace skf {
namespace app {

namespace {

// Carries out the application and PIN calls on the key. Handles are turned into shared device and
// application records, which stay alive for the length of a call even if the handle is closed
// meanwhile. The arguments are checked before the key is spoken to; then the application's DF is
// selected, the work goes through QXTokenDll, and the result is turned into a SAR_ code. Create
// and open end in a new application record, which the PIN functions later look up to find the
// device and the FID. EnumApplication alone answers from a constant.
constexpr size_t kPinStatusSize = 16;  // the token manager writes two bytes
constexpr DWORD kMaxRetryCount = 15;   // the key's retry counters are four bits

// Drops const because the token manager's calls take unsigned char*. The bytes are not copied, so
// the string behind pin must outlive the call it is passed to.
unsigned char* PinBytes(const char* pin)
{
    return reinterpret_cast<unsigned char*>(const_cast<char*>(pin));
}

// Registers a new application record and hands its handle to the caller.
ULONG ReturnApplication(const std::shared_ptr<SKFDev>& dev, unsigned short fid, HAPPLICATION* phApplication)
{
    // The record shares ownership of the device, so the SKFDev stays alive as long as an
    // application record refers to it.
    auto record = std::make_shared<SKFApp>();
    record->pDev = dev;
    record->wAppFID = fid;
    HANDLE handle = Applications().Add(record);
    // The caller's variable is written only after the registration succeeded. Both callers have
    // already refused a null phApplication.
    if (!handle) return SAR_MEMORYERR;
    *phApplication = handle;
    return SAR_OK;
}

}  // namespace

// Turns the SKF rights value into the access byte passed to the key. The switch compares the whole
// value, so a combination of rights that has no case of its own gives 0, like any unknown value.
unsigned char AccessByte(ULONG rights)
{
    switch (rights) {
    case SECURE_NEVER_ACCOUNT: return 0xEF;
    case SECURE_ADM_ACCOUNT: return 0x22;
    case SECURE_USER_ACCOUNT: return 0x33;
    case 0x11: return 0xF2;
    case SECURE_ANYONE_ACCOUNT: return 0xF0;
    default: return 0;
    }
}

// 0 stands for an unknown PIN type. The callers test for it and answer SAR_INVALIDPARAMERR, so it
// is never passed on as a role.
unsigned RoleOfPinType(ULONG type)
{
    return type == ADMIN_TYPE ? ROLE_ADMIN : type == USER_TYPE ? ROLE_USER : 0;
}

ULONG CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPIN, DWORD dwAdminPinRetryCount,
                        LPSTR szUserPIN, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                        HAPPLICATION* phApplication)
{
    std::shared_ptr<SKFDev> dev = DeviceOf(hDev);
    if (!dev || !phApplication) return SAR_INVALIDHANDLEERR;
    // Looking at 33 characters at most is enough to tell 32 from too long: a name of 32 is
    // accepted, while one of 33 or 300 both measure 33 and are refused. A null name counts as
    // length 0 and is refused too.
    const size_t nameLen = szAppName ? strnlen(szAppName, 33) : 0;
    if (nameLen < 2 || nameLen > 32) return SAR_APPLICATION_NAME_INVALID;
    if (!szAdminPIN || !szUserPIN) return SAR_PIN_INVALID;
    if (CheckPinLength(szAdminPIN) != SAR_OK || CheckPinLength(szUserPIN) != SAR_OK) return SAR_PIN_LEN_RANGE;
    // Creating an application asks the device authentication of a real user first.
    if (!dev->devAuthenticated) return SAR_FAIL;
    // The limit is applied before the cast to one byte. A request for 300 becomes 8; cast first,
    // it would wrap to 44. Counts above 8 are lowered silently here, while Format refuses what it
    // cannot apply.
    const unsigned char adminRetry = static_cast<unsigned char>(std::min<DWORD>(dwAdminPinRetryCount, 8));
    const unsigned char userRetry = static_cast<unsigned char>(std::min<DWORD>(dwUserPinRetryCount, 8));

    DeviceTransaction transaction(dev->hDev);
    if (!transaction.ok()) return SAR_FAIL;
    // One byte more than the longest name, all zero, so a name of 32 characters still ends in a
    // NUL.
    char name[33] = {};
    memcpy(name, szAppName, nameLen);
    // Selecting by name serves as the existence test: success means that the name is taken.
    if (QXTokenDll.QXSelectADFEx(dev->hDev, nullptr, name) == 0) return SAR_APPLICATION_EXISTS;

    const QuillVelaConfig* config = Config();
    // Without a configuration, or with a count of 0, one FID is still tried.
    const unsigned count = config && config->dwAppFIDCount ? config->dwAppFIDCount : 1;
    unsigned short fid = 0;
    for (unsigned i = 0; i < count && i < 0xB2FE; ++i) {
        unsigned short candidate = static_cast<unsigned short>(kDefaultAppFID + i);
        // A FID that cannot be selected is taken as free. With a count of 3 and the first two FIDs
        // in use, the third is chosen; with a count of 2 the loop ends with fid still 0, which
        // means that none was found.
        if (QXTokenDll.QXSelectADFEx(dev->hDev, &candidate, nullptr) != 0) {
            fid = candidate;
            break;
        }
    }
    if (fid == 0) return SAR_NO_FREE_APPLICATION_DF;

    const unsigned short access = AccessByte(dwCreateFileRights);
    const unsigned long r = QXTokenDll.QXCreateADFEx(
        dev->hDev, name, PinBytes(szUserPIN), static_cast<unsigned long>(PinLength(szUserPIN)), userRetry,
        PinBytes(szAdminPIN), static_cast<unsigned long>(PinLength(szAdminPIN)), adminRetry,
        static_cast<char*>(nullptr), static_cast<char*>(nullptr), fid, access);
    // This one code gets its own answer, because the caller can act on it; other failures become
    // SAR_FAIL.
    if (r == KCR_CREATE_APP_FAILED) return SAR_USER_NOT_LOGGED_IN;
    if (r != 0) return SAR_FAIL;
    // The new application is entered once before a handle is given out, so a returned handle
    // belongs to an application that could be selected.
    if (QXTokenDll.QXExternAuthEx(dev->hDev, static_cast<unsigned long>(fid)) != 0) return SAR_FAIL;
    return ReturnApplication(dev, fid, phApplication);
}

ULONG EnumApplication(DEVHANDLE, LPSTR szAppName, ULONG* pulSize)
{
    static const char kList[] = SKF_APPLICATION_NAME "\0";  // the name and two NULs
    constexpr ULONG kListLen = sizeof kList;               // 11
    // The usual two-step size protocol: a null szAppName asks for the size and gets SAR_OK with
    // 11, a buffer of 10 gets SAR_BUFFER_TOO_SMALL with 11, and a buffer of 11 is filled. *pulSize
    // is compared before it is overwritten.
    if (!pulSize) return SAR_INVALIDPARAMERR;
    ULONG ulRet = SAR_OK;
    if (szAppName) {
        if (*pulSize < kListLen) ulRet = SAR_BUFFER_TOO_SMALL;
        else memcpy(szAppName, kList, kListLen);
    }
    *pulSize = kListLen;
    return ulRet;
}

ULONG OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication)
{
    std::shared_ptr<SKFDev> dev = DeviceOf(hDev);
    if (!dev || !phApplication) return SAR_INVALIDHANDLEERR;
    // The name only has to be non-empty. It does not choose the application: the default FID is
    // opened, which matches the single name that EnumApplication lists.
    if (!szAppName || szAppName[0] == '\0') return SAR_FAIL;
    DeviceTransaction transaction(dev->hDev);
    if (!transaction.ok()) return SAR_FAIL;
    if (QXTokenDll.QXExternAuthEx(dev->hDev, static_cast<unsigned long>(kDefaultAppFID)) != 0) return SAR_FAIL;
    return ReturnApplication(dev, kDefaultAppFID, phApplication);
}

ULONG CloseApplication(HAPPLICATION hApplication)
{
    // Remove takes the record out of the registry and returns it in one step, so of two closes
    // only one gets it. The local pointer keeps the record alive while its dependants are dropped.
    std::shared_ptr<SKFApp> app = hApplication ? Applications().Remove(hApplication) : nullptr;
    if (!app) return SAR_INVALIDHANDLEERR;
    DropDependants(*app);
    return SAR_OK;
}

ULONG VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR, ULONG* pulRetryCount)
{
    std::shared_ptr<SKFApp> app = ApplicationOf(hApplication);
    // A bad application handle shows up as a null dev. The code below reads app->wAppFID after
    // testing dev alone, so DeviceOfApplication has to return null when app is null.
    std::shared_ptr<SKFDev> dev = DeviceOfApplication(app);
    if (!dev || !pulRetryCount) return SAR_INVALIDHANDLEERR;
    const unsigned role = RoleOfPinType(ulPINType);
    if (!role) return SAR_INVALIDPARAMERR;
    DeviceTransaction transaction(dev->hDev);
    if (!transaction.ok()) return SAR_FAIL;
    if (QXTokenDll.QXExternAuthEx(dev->hDev, static_cast<unsigned long>(app->wAppFID)) != 0) return SAR_FAIL;
    // The PIN comes from the token server's cache or the prompt service's
    // dialog; the caller's szPIN is never read.
    const short useCache = QXTokenDll.QXIsEnablePinCacheEx(dev->hDev);
    unsigned long remain = 0;
    // A null PIN of length 0 is passed on purpose; useCache carries the key's own setting for the
    // PIN cache.
    const unsigned long r = QXTokenDll.QXVerifyPINEx(dev->hDev, static_cast<RoleofUser>(role),
                                                     static_cast<unsigned char*>(nullptr), 0UL, &remain, useCache);
    ULONG ulRet = SAR_OK;
    if (r != 0) {
        ulRet = SarFromPinResult(r);
        QXTokenDll.NDSetPINCacheEx(dev->hDev, static_cast<CProtectedPIN*>(nullptr));
        // After wrong PINs in the dialog the token manager still gives the
        // retry limit: the tries left are asked of the key.
        unsigned long left = 0;
        // If this query fails, remain keeps the value from the verification. ulRet is already set
        // and is not changed by it.
        if (QXTokenDll.QXGetPINRemainTimesEx(dev->hDev, static_cast<RoleofUser>(role), &left) == 0) remain = left;
    }
    *pulRetryCount = static_cast<ULONG>(remain);
    return ulRet;
}

ULONG ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPIN, LPSTR szNewPIN, ULONG* pulRetryCount)
{
    std::shared_ptr<SKFApp> app = ApplicationOf(hApplication);
    std::shared_ptr<SKFDev> dev = DeviceOfApplication(app);
    if (!dev) return SAR_INVALIDHANDLEERR;
    if (!szOldPIN || !szNewPIN) return SAR_PIN_INVALID;
    const unsigned role = RoleOfPinType(ulPINType);
    if (!role) return SAR_INVALIDPARAMERR;
    if (CheckPinLength(szOldPIN) != SAR_OK || CheckPinLength(szNewPIN) != SAR_OK) return SAR_PIN_LEN_RANGE;
    // Given the FID as well as the device, so there is no separate QXExternAuthEx call here as
    // there is in VerifyPIN.
    ApplicationTransaction transaction(dev->hDev, app->wAppFID);
    if (!transaction.ok()) return SAR_FAIL;
    unsigned long remain = 0;
    const unsigned long r = QXTokenDll.QXChangePINEx(
        dev->hDev, static_cast<RoleofUser>(role), PinBytes(szOldPIN), static_cast<unsigned long>(PinLength(szOldPIN)),
        PinBytes(szNewPIN), static_cast<unsigned long>(PinLength(szNewPIN)), &remain);
    // The count is optional here, while VerifyPIN demands it. It is written before the result is
    // mapped, so a wrong old PIN also reports the tries left.
    if (pulRetryCount) *pulRetryCount = static_cast<ULONG>(remain);
    return SarFromPinResult(r);
}

ULONG GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount,
                 BOOL* pbDefaultPin)
{
    // The outputs are checked before the handle, so a call wrong in both ways gets
    // SAR_INVALIDPARAMERR. They are written only after the status was read.
    if (!pulMaxRetryCount || !pulRemainRetryCount || !pbDefaultPin) return SAR_INVALIDPARAMERR;
    std::shared_ptr<SKFApp> app = ApplicationOf(hApplication);
    std::shared_ptr<SKFDev> dev = DeviceOfApplication(app);
    if (!dev) return SAR_INVALIDHANDLEERR;
    const unsigned role = RoleOfPinType(ulPINType);
    if (!role) return SAR_INVALIDPARAMERR;
    ApplicationTransaction transaction(dev->hDev, app->wAppFID);
    if (!transaction.ok()) return SAR_FAIL;
    unsigned char status[kPinStatusSize] = {};
    if (QXTokenDll.QXSCardGetPINStatusEx(dev->hDev, static_cast<RoleofUser>(role), status) != 0) return SAR_FAIL;
    *pulMaxRetryCount = PIN_STATUS_RETRY_LIMIT(status);
    *pulRemainRetryCount = PIN_STATUS_TRIES_LEFT(status);
    *pbDefaultPin = PIN_STATUS_CHANGED(status) ? 0 : 1;
    return SAR_OK;
}

ULONG UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG* pulRetryCount)
{
    std::shared_ptr<SKFApp> app = ApplicationOf(hApplication);
    std::shared_ptr<SKFDev> dev = DeviceOfApplication(app);
    if (!dev) return SAR_INVALIDHANDLEERR;
    if (!szAdminPIN || !szNewUserPIN) return SAR_PIN_INVALID;
    if (CheckPinLength(szAdminPIN) != SAR_OK || CheckPinLength(szNewUserPIN) != SAR_OK) return SAR_PIN_LEN_RANGE;
    ApplicationTransaction transaction(dev->hDev, app->wAppFID);
    if (!transaction.ok()) return SAR_FAIL;
    unsigned long remain = 0;
    const unsigned long r = QXTokenDll.QXUnlockUserPINEx(
        dev->hDev, PinBytes(szAdminPIN), static_cast<unsigned long>(PinLength(szAdminPIN)), PinBytes(szNewUserPIN),
        static_cast<unsigned long>(PinLength(szNewUserPIN)), &remain);
    if (pulRetryCount) *pulRetryCount = static_cast<ULONG>(remain);
    // Any failure is reported as a wrong PIN; ChangePIN tells the causes apart through
    // SarFromPinResult.
    return r == 0 ? SAR_OK : SAR_PIN_INCORRECT;
}

ULONG ClearSecureState(HAPPLICATION hApplication)
{
    std::shared_ptr<SKFApp> app = ApplicationOf(hApplication);
    std::shared_ptr<SKFDev> dev = DeviceOfApplication(app);
    if (!dev) return SAR_INVALIDHANDLEERR;
    DeviceTransaction transaction(dev->hDev);
    if (!transaction.ok()) return SAR_FAIL;
    // The FID limits the clearing to this application. The result is not examined, so SAR_OK means
    // that the transaction was opened and the request made.
    QXTokenDll.QXClearPINCacheEx(dev->hDev, app->wAppFID);
    return SAR_OK;
}

ULONG Format(DEVHANDLE hDev, char* szSOPin, DWORD dwSOPinMaxRetryCount, char* szUserPin,
             DWORD dwUserPinMaxRetryCount, char* szLable)
{
    std::shared_ptr<SKFDev> dev = DeviceOf(hDev);
    if (!dev) return SAR_INVALIDHANDLEERR;
    if (!szSOPin || !szUserPin) return SAR_PIN_INVALID;
    if (CheckPinLength(szSOPin) != SAR_OK || CheckPinLength(szUserPin) != SAR_OK) return SAR_PIN_LEN_RANGE;
    // Counts that one byte of four bits cannot hold would not be applied as given.
    if (dwSOPinMaxRetryCount == 0 || dwSOPinMaxRetryCount > kMaxRetryCount || dwUserPinMaxRetryCount == 0 ||
        dwUserPinMaxRetryCount > kMaxRetryCount)
        return SAR_INVALIDPARAMERR;
    // A null label is allowed and becomes an empty one; 33 characters or more are refused, not
    // cut.
    const size_t labelLen = szLable ? strnlen(szLable, 33) : 0;
    if (labelLen > 32) return SAR_INDATALENERR;
    char label[33] = {};
    if (szLable) memcpy(label, szLable, labelLen);
    if (!dev->devAuthenticated) return SAR_FAIL;

    // The application's DF becomes current first: after the device
    // authentication the master file is, and its PINs are not the application's.
    if (QXTokenDll.QXExternAuthEx(dev->hDev, static_cast<unsigned long>(kDefaultAppFID)) != 0) return SAR_FAIL;
    unsigned long remain = 0;
    // The caller's admin PIN is verified with the cache argument 0. This must come before
    // QXInitADFEx, so that a wrong PIN ends the call while the application is still as it was.
    if (QXTokenDll.QXVerifyPINEx(dev->hDev, ROLE_ADMIN, PinBytes(szSOPin), static_cast<unsigned long>(PinLength(szSOPin)),
                                 &remain, static_cast<short>(0)) != 0)
        return SAR_PIN_INCORRECT;
    if (QXTokenDll.QXInitADFEx(dev->hDev, static_cast<const char*>(label), static_cast<unsigned char>(0),
                               PinBytes(szUserPin), static_cast<unsigned long>(PinLength(szUserPin)),
                               static_cast<unsigned char>(dwUserPinMaxRetryCount), PinBytes(szSOPin),
                               static_cast<unsigned long>(PinLength(szSOPin)),
                               static_cast<unsigned char>(dwSOPinMaxRetryCount)) != 0)
        return SAR_FAIL;
    // The label was already given to QXInitADFEx, and a failure of this write does not fail the
    // format.
    QXTokenDll.QXWriteLabelEx(dev->hDev, label, static_cast<short>(1));

    // The format succeeded only when the key holds the retry limits asked for.
    for (const auto& [role, limit] : {std::pair<RoleofUser, DWORD>{ROLE_ADMIN, dwSOPinMaxRetryCount},
                                      std::pair<RoleofUser, DWORD>{ROLE_USER, dwUserPinMaxRetryCount}}) {
        unsigned char status[kPinStatusSize] = {};
        // If 10 was asked for and the key reports 8, the answer is SAR_FAIL, although the
        // application has been initialised by then.
        if (QXTokenDll.QXSCardGetPINStatusEx(dev->hDev, role, status) != 0 || DWORD(PIN_STATUS_RETRY_LIMIT(status)) != limit)
            return SAR_FAIL;
    }
    return SAR_OK;
}

ULONG Init(DEVHANDLE hDev, LPSTR szNewUserPIN)
{
    std::shared_ptr<SKFDev> dev = DeviceOf(hDev);
    if (!dev) return SAR_INVALIDHANDLEERR;
    // The length must be exactly 6, because QXChangePINEx below is given 6UL and not a measured
    // length.
    if (!szNewUserPIN || PinLength(szNewUserPIN) != 6) return SAR_INVALIDPARAMERR;
    // Re-initialising the key asks the device authentication first, on this
    // handle or another connected handle of the same key.
    if (!dev->devAuthenticated && !device::SlotAuthenticated(dev->slotID)) return SAR_FAIL;
    std::string defaultPIN;
    if (!QXAuxDll.Secret(AUX_KEY_DEFAULT_USER_PIN, defaultPIN)) return SAR_FAIL;
    // Wipes the default PIN on each return below, early ones included. It holds a reference and is
    // declared after defaultPIN, so it is destroyed first and the string still exists when it is
    // wiped.
    struct WipeText {
        std::string& text;
        ~WipeText() { qx::WipeString(text); }
    } wipeDefault{defaultPIN};

    DeviceTransaction transaction(dev->hDev);
    if (!transaction.ok()) return SAR_FAIL;
    SKF_LOG("QXSKF_Init: QXExternAuthEx(pSKFDev->hDev=0x%x, QUILL_DEFAULT_VELA_DFID=0x%x)",
            static_cast<unsigned>(dev->hDev), static_cast<unsigned>(kDefaultAppFID));
    if (QXTokenDll.QXExternAuthEx(dev->hDev, static_cast<unsigned long>(kDefaultAppFID)) != 0) return SAR_FAIL;
    SKF_LOG("QXSKF_Init: QXInitADFEx(pSKFDev->hDev=0x%x)", static_cast<unsigned>(dev->hDev));
    // No label, PINs or limits are passed. The change below presents the default user PIN as the
    // old one, so it works only if the key holds that PIN after this call.
    if (QXTokenDll.QXInitADFEx(dev->hDev, static_cast<const char*>(nullptr), static_cast<unsigned char>(0),
                               static_cast<unsigned char*>(nullptr), 0UL, static_cast<unsigned char>(0),
                               static_cast<unsigned char*>(nullptr), 0UL, static_cast<unsigned char>(0)) != 0)
        return SAR_FAIL;
    unsigned long remain = 0;
    // This has to be last, since initialising afterwards would undo it. A failure here is reported
    // although the application has already been initialised.
    if (QXTokenDll.QXChangePINEx(dev->hDev, ROLE_USER, PinBytes(defaultPIN.c_str()),
                                 static_cast<unsigned long>(defaultPIN.size()), PinBytes(szNewUserPIN), 6UL,
                                 &remain) != 0)
        return SAR_FAIL;
    return SAR_OK;
}

}  // namespace app
}  // namespace skf
