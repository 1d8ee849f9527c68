// AppSetupFunctions.cpp - exported functions that build and reset the
// application directory through the key-model plug-in: initialisation for a
// new holder (with its warning, reset and wait dialogs), creation, and the
// deletion of one file. PINs reach the log only as lengths.
#include <string.h>

#include <string>

#include "ProtectedPIN.h"
#include "commands/CommandSupport.h"
#include "commands/files/FileCommands.h"
#include "core/KeyCoreGlobals.h"
#include "device/DeviceLayer.h"
#include "functions/frame/TokenFrame.h"
#include "functions/token/InitPrompts.h"
#include "keycore_api.h"
#include "keymodel_interface.h"
#include "qx_app_files.h"

using namespace keycore;

namespace {

constexpr std::size_t kLabelMax = KEYCORE_LABEL_LEN;
// The key keeps at most 32 characters of a PIN (its PIN records, the PIN cache).
constexpr unsigned long kPINMax = 32;

// Scanning at most one character beyond the limit keeps the log text bounded even when the label
// has no terminating NUL. A null label needs its own branch because a std::string must not be
// built from a null pointer.
std::string LabelText(const char* label) { return label ? std::string(label, strnlen(label, kLabelMax + 1)) : "(null)"; }

// Both ends are inclusive, and the upper one is the smaller of the slot's configured maximum and
// kPINMax. With a configured range of 6 to 64, lengths 6 to 32 pass and 33 is refused. A
// configured minimum above 32 would leave no acceptable length.
bool PINLengthAllowed(const _SlotInfo& slot, unsigned long length)
{
    const unsigned long most = slot.Config.dwMaxPINLen < kPINMax ? slot.Config.dwMaxPINLen : kPINMax;
    return length >= slot.Config.dwMinPINLen && length <= most;
}

// Works in a fixed order under one guard: check the arguments, warn and prompt, renew the change
// flag, let the plug-in rebuild the directory, then drop what is cached about the old one. Returns
// before the plug-in call leave the directory as it was.
unsigned long InitADF(long hDev, const char* szLabel, unsigned char bCosKeyID, unsigned char* lpUserPin,
                      unsigned long dwUserPinLen, unsigned char cbUserPinRetryCount, unsigned char* lpSOPin,
                      unsigned long dwSOPinLen, unsigned char cbSOPinRetryCount)
{
    CLock_KeyCoreAPI guard(hDev);
    LogA(KC_TAG, 0, 0,
         "Enter QXInitADF hDev=0x%x,szLabel=%s,bCosKeyID=0x%x,dwUserPinLen=0x%x,cbUserPinRetryCount=0x%x,"
         "dwSOPinLen=0x%x,cbSOPinRetryCount=0x%x",
         X32(hDev), LabelText(szLabel).c_str(), static_cast<unsigned>(bCosKeyID), X32(dwUserPinLen),
         static_cast<unsigned>(cbUserPinRetryCount), X32(dwSOPinLen), static_cast<unsigned>(cbSOPinRetryCount));
    if (IsNullDeviceHandle(hDev)) return CKR_ARGUMENTS_BAD;
    if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
    // The dereference relies on CheckTokenHandle having just accepted the handle under the guard
    // taken above.
    const _SlotInfo& slot = *SlotFromHandle(hDev);

    // Every argument is checked before anything is shown or sent.
    if (szLabel && strnlen(szLabel, kLabelMax + 1) > kLabelMax) return CKR_ARGUMENTS_BAD;
    // An empty PIN is no error here: it selects the reset dialog further down, so only a PIN that
    // was supplied has its length checked at this point.
    CProtectedPIN userPIN(lpUserPin, dwUserPinLen);
    if (!userPIN.IsEmpty() && !PINLengthAllowed(slot, userPIN.GetLength())) return CKR_ARGUMENTS_BAD;

    // QXReadSN takes the guard on this handle again, so the guard has to allow nesting within one
    // thread. The buffer starts zeroed, so it holds an empty text when the read fails.
    char serial[KEYCORE_SN_BUFFER] = {};
    QXReadSN(hDev, serial);
    if (IsEnterpriseUSBKeySN(serial)) {
        // The warning opens and closes a prompt session of its own, so it has to be over before
        // InitPrompts starts another one.
        if (unsigned long r = ConfirmInitialisation(slot)) return r;
    }

    // Lives until the function returns: its destructor ends the session on the early returns below
    // that do not call Finish.
    InitPrompts prompts(slot);
    if (userPIN.IsEmpty()) {
        if (unsigned long r = prompts.AskResetPIN(userPIN)) return r;
        // The dialog's PIN has not passed the earlier length check, so the same limits are applied
        // to it before it can reach the key.
        if (!PINLengthAllowed(slot, userPIN.GetLength())) return CKR_ARGUMENTS_BAD;
    }
    if (slot.wWaitOnInitADF) {
        // ShowWait reuses the session left open by the reset dialog, or opens one when the caller
        // supplied the PIN. The two failures differ only in their log line, and the caller gets
        // the same code for both.
        const InitPrompts::WaitStep failed = prompts.ShowWait();
        if (failed != InitPrompts::WaitShown) {
            LogA(KC_TAG, 0, 0,
                 failed == InitPrompts::WaitNoSession ? "Exit  QXInitADF UI_BeginSession hDev=0x%x,dwRet=0x%x"
                                                      : "Exit  QXInitADF UI_Waiting_Show hDev=0x%x,dwRet=0x%x",
                 X32(hDev), X32(KCR_PROMPT_FAILED));
            return KCR_PROMPT_FAILED;
        }
    }

    auto initADF = DevSlot<KM_DEV___SCardInitADF>(slot.pDevRef);
    if (!initADF) {
        // The reset and wait dialogs may already be on screen here, so they are closed properly
        // before the refusal is returned.
        prompts.Finish();
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    // The change flag is renewed first (the transaction keeps other
    // processes out until the work is done): a refusal then stops before the
    // key changed, and once the plug-in has set the new PIN nothing can fail.
    unsigned long r = SCardUpdateFileChangeFlag(hDev);
    // The user PIN travels as the CProtectedPIN object with its length, while the SO PIN is handed
    // on as the caller's pointer and length.
    if (r == SW_SUCCESS)
        r = initADF(hDev, szLabel, bCosKeyID, &userPIN, userPIN.GetLength(), cbUserPinRetryCount, lpSOPin, dwSOPinLen,
                    cbSOPinRetryCount);
    // The flag update is compared with SW_SUCCESS, the plug-in's result with CKR_OK. When the flag
    // is refused, its status stays in r, the plug-in is not called, and the status is translated
    // below.
    if (r == CKR_OK) {
        // The previous holder's PIN must not be offered again from the cache.
        NDSetPINCache(hDev, nullptr);
        // Zeroes the application flag bytes that QXSetAppFlags writes, so the new holder does not
        // inherit them. The outcome of this write does not alter r.
        const unsigned char cleared[KEYCORE_APPFLAGS_COUNT] = {};
        SCardUpdateBin(hDev, QX_EF_APPFLAGS, 0, cleared, sizeof cleared);
        if (ServerDataCacheOn()) {
            unsigned long adf = 0;
            QXK_GetCurrentADF(TokenOf(hDev), &adf);
            QXK_ClearADFDataCache(TokenOf(hDev), adf);
        }
    }
    // Reached after success and after a refusal by the key alike, so the dialogs are gone before
    // the result is logged and returned.
    prompts.Finish();
    r = TransSCardSW(r);
    LogA(KC_TAG, 0, 0, "Exit  QXInitADF hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
    return r;
}

unsigned long CreateADF(long hDev, char* szName, unsigned char* pbUserPIN, unsigned long dwUserPINLen,
                        unsigned char bUserRetry, unsigned char* pbSOPIN, unsigned long dwSOPINLen,
                        unsigned char bSORetry, char* szLabel, char* szReserved, unsigned short wDFID,
                        unsigned short wDFRights)
{
    // The null handle is refused before CommandGuard is built on it. The other arguments go to the
    // plug-in as given, and only its status is translated.
    if (IsNullDeviceHandle(hDev)) return CKR_ARGUMENTS_BAD;
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    auto createADF = DevSlot<KM_DEV___SCardCreateADF>(g.slot()->pDevRef);
    if (!createADF) return CKR_FUNCTION_NOT_SUPPORTED;
    return TransSCardSW(createADF(hDev, szName, pbUserPIN, dwUserPINLen, bUserRetry, pbSOPIN, dwSOPINLen, bSORetry,
                                  szLabel, szReserved, wDFID, wDFRights));
}

unsigned long EraseEF(long hDev, unsigned short wFID)
{
    if (IsNullDeviceHandle(hDev)) return CKR_ARGUMENTS_BAD;
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    auto eraseEF = DevSlot<KM_DEV___SCardEraseEF>(g.slot()->pDevRef);
    if (!eraseEF) return CKR_FUNCTION_NOT_SUPPORTED;
    // Only the low 16 bits, the status word proper, are kept, so that higher bits cannot spoil the
    // comparison with SW_SUCCESS.
    const unsigned long sw = eraseEF(hDev, wFID) & 0xFFFF;
    // A cache entry is keyed by directory and file, with the directory in the upper half:
    // directory 0xDF01 and file 0x0005 give 0xDF010005. It is dropped only after the key confirmed
    // the deletion, since otherwise the file is still there.
    if (sw == SW_SUCCESS && DoesFIDUseCache(hDev, wFID, nullptr))
        QXK_DelDataCache(TokenOf(hDev), g.slot()->dwCurrentADF * 0x10000 + wFID);
    return TransSCardSW(sw);
}

}  // namespace

extern "C" {

unsigned long QXInitADF(long hDev, const char* szLabel, unsigned char bCosKeyID, unsigned char* lpUserPin,
                        unsigned long dwUserPinLen, unsigned char cbUserPinRetryCount, unsigned char* lpSOPin,
                        unsigned long dwSOPinLen, unsigned char cbSOPinRetryCount)
{
    return Guarded([&] {
        return InitADF(hDev, szLabel, bCosKeyID, lpUserPin, dwUserPinLen, cbUserPinRetryCount, lpSOPin, dwSOPinLen,
                       cbSOPinRetryCount);
    });
}

unsigned long QXCreateADF(long hDev, char* szName, unsigned char* pbUserPIN, unsigned long dwUserPINLen,
                          unsigned char bUserRetry, unsigned char* pbSOPIN, unsigned long dwSOPINLen,
                          unsigned char bSORetry, char* szLabel, char* szReserved, unsigned short wDFID,
                          unsigned short wDFRights)
{
    return Guarded([&] {
        return CreateADF(hDev, szName, pbUserPIN, dwUserPINLen, bUserRetry, pbSOPIN, dwSOPINLen, bSORetry, szLabel,
                         szReserved, wDFID, wDFRights);
    });
}

unsigned long QXSCardEraseEF(long hDev, unsigned short wFID)
{
    return Guarded([&] { return EraseEF(hDev, wFID); });
}

}  // extern "C"
