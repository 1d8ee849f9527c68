// DeviceFunctions.h - the device functions of the SKF provider: names,
// lists, events, connections, locks, device information, raw APDUs, label
// and device authentication.
#ifndef SKF_DEVICE_FUNCTIONS_H
#define SKF_DEVICE_FUNCTIONS_H

#include "DeviceCapabilities.h"
#include "SkfFrame.h"

namespace skf {
namespace device {

ULONG EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
ULONG GetDevState(LPSTR szDevName, ULONG* pulDevState);
ULONG WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent);
ULONG CancelWaitForDevEvent();
ULONG ConnectDev(LPSTR szName, DEVHANDLE* phDev);
ULONG DisConnectDev(DEVHANDLE hDev);
ULONG LockDev(DEVHANDLE hDev, ULONG ulTimeOut);
ULONG UnlockDev(DEVHANDLE hDev);
ULONG GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo);
ULONG GetUkeyInfo(LPSTR szName, UkeyInfo* pUkeyInfo);
ULONG Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen);
ULONG SetLabel(DEVHANDLE hDev, LPSTR szLabel);
ULONG DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen);
ULONG ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen);

// True when a connected handle of this slot passed SKF_DevAuth.
bool SlotAuthenticated(unsigned long slotID);

}  // namespace device
}  // namespace skf

#endif  // SKF_DEVICE_FUNCTIONS_H
