// PinSlots.cpp - dispatch to the plug-in's PIN slots.
#include "commands/pin/PinSlots.h"

#include <string.h>

#include "commands/device/DirectoryAccess.h"
#include "device/DeviceTable.h"
#include "keycore_result.h"
#include "slot_info.h"

namespace {

const ExternDevRefFunction* RowOf(long hDev) { return SlotFromHandle(hDev)->pDevRef; }

// A PIN command changed the key's security state: make the application
// current again (the result does not matter to the PIN command).
void ReauthenticateApplication(long hDev) { SCardExternAuth(hDev, 0); }

}  // namespace

unsigned long SCardVerifyPIN(long hDev, unsigned char role, CProtectedPIN* pPIN)
{
    auto fn = DevSlot<KM_DEV___SCardVerifyPIN>(RowOf(hDev));
    if (!fn) return CKR_FUNCTION_NOT_SUPPORTED;
    const unsigned long r = fn(hDev, role, pPIN);
    if (r != SW_SUCCESS) ReauthenticateApplication(hDev);
    return r;
}

unsigned long SCardChangePIN(long hDev, unsigned char role, CProtectedPIN* pOld, CProtectedPIN* pNew)
{
    auto fn = DevSlot<KM_DEV___SCardChangePIN>(RowOf(hDev));
    if (!fn) return CKR_FUNCTION_NOT_SUPPORTED;
    const unsigned long r = fn(hDev, role, pOld, pNew);
    if (r != CKR_DEVICE_ERROR) ReauthenticateApplication(hDev);
    return r;
}

unsigned long SCardUnlockPIN(long hDev, unsigned char role, unsigned char authRole, CProtectedPIN* pAuth,
                             CProtectedPIN* pNew)
{
    auto fn = DevSlot<KM_DEV___SCardUnlockPIN>(RowOf(hDev));
    if (!fn) return CKR_FUNCTION_NOT_SUPPORTED;
    const unsigned long r = fn(hDev, role, authRole, pAuth, pNew);
    ReauthenticateApplication(hDev);
    return r;
}

unsigned long SCardGetPINStatus(long hDev, unsigned char role, unsigned char* pbStatus)
{
    if (pbStatus) memset(pbStatus, 0, 2);
    auto fn = DevSlot<KM_DEV___SCardGetPINStatus>(RowOf(hDev));
    if (!fn) return CKR_FUNCTION_NOT_SUPPORTED;
    return fn(hDev, role, pbStatus);
}

short SCardIsEnablePinCache(long hDev)
{
    // The answer is a yes or no: a handle or plug-in that cannot answer
    // allows nothing (its error code would read as "allowed").
    if (IsNullDeviceHandle(hDev) || !IsNDHandleRegistered(hDev)) return 0;
    auto fn = DevSlot<KM_DEV___IsEnablePinCache>(RowOf(hDev));
    return fn ? fn(hDev) : 0;
}
