// DeviceEntries.cpp - the exported device functions: the QXSKF_
// implementations (thin, over skf::device) and the SKF_ frames with their
// log lines and handle checks. No command, answer or key value is logged:
// the lines carry their lengths.
#include "DeviceFunctions.h"
#include "QxskfApi.h"

using namespace skf;

// Two layers of exported C functions lead to skf::device. An SKF_ function logs its arguments,
// rejects an unregistered handle where it takes one, calls its QXSKF_ counterpart and logs the
// result; the QXSKF_ function runs the device function inside Guarded and adds nothing else.
// Calling QXSKF_ directly therefore skips the log lines and the first handle check, but not the
// device function's own lookup. No state is held here: open devices live in the registry behind
// Devices(), which ConnectDev fills and DisConnectDev empties.
SKF_API ULONG QXSKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize)
{
    return Guarded([&] { return device::EnumDev(bPresent, szNameList, pulSize); });
}
SKF_API ULONG QXSKF_GetDevState(LPSTR szDevName, ULONG* pulDevState)
{
    return Guarded([&] { return device::GetDevState(szDevName, pulDevState); });
}
SKF_API ULONG QXSKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent)
{
    return Guarded([&] { return device::WaitForDevEvent(szDevName, pulDevNameLen, pulEvent); });
}
// Reaches every wait in progress in the process, not one chosen wait, and answers 0 when there is
// none.
SKF_API ULONG QXSKF_CancelWaitForDevEvent(void)
{
    return Guarded([&] { return device::CancelWaitForDevEvent(); });
}
// On success the handle owns an open key and its context until QXSKF_DisConnectDev. A well-formed
// name whose key is gone gives SAR_DEVICE_REMOVED rather than a general failure.
SKF_API ULONG QXSKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev)
{
    return Guarded([&] { return device::ConnectDev(szName, phDev); });
}
SKF_API ULONG QXSKF_DisConnectDev(DEVHANDLE hDev)
{
    return Guarded([&] { return device::DisConnectDev(hDev); });
}
// Locks nest: two successful calls need two QXSKF_UnlockDev calls before the device can be
// disconnected.
SKF_API ULONG QXSKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut)
{
    return Guarded([&] { return device::LockDev(hDev, ulTimeOut); });
}
// Without a lock to undo this still answers SAR_OK, and no transaction is ended.
SKF_API ULONG QXSKF_UnlockDev(DEVHANDLE hDev)
{
    return Guarded([&] { return device::UnlockDev(hDev); });
}
SKF_API ULONG QXSKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo)
{
    return Guarded([&] { return device::GetDevInfo(hDev, pDevInfo); });
}
SKF_API ULONG QXSKF_GetUkeyInfo(LPSTR szName, UkeyInfo* pUkeyInfo)
{
    return Guarded([&] { return device::GetUkeyInfo(szName, pUkeyInfo); });
}
SKF_API ULONG QXSKF_Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen)
{
    return Guarded([&] { return device::Transmit(hDev, pbCommand, ulCommandLen, pbData, pulDataLen); });
}
SKF_API ULONG QXSKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel)
{
    return Guarded([&] { return device::SetLabel(hDev, szLabel); });
}
// The handle's authenticated mark is cleared before the attempt, so a failed call also cancels an
// earlier success.
SKF_API ULONG QXSKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen)
{
    return Guarded([&] { return device::DevAuth(hDev, pbAuthData, ulLen); });
}
SKF_API ULONG QXSKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen)
{
    return Guarded([&] { return device::ChangeDevAuthKey(hDev, pbKeyValue, ulKeyLen); });
}

SKF_API ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent)
{
    // szDevName is an output buffer that may hold anything yet, so its address is logged and not
    // its text.
    SKF_LOG("Enter SKF_WaitForDevEvent (LPSTR szDevName = 0x%x, ULONG *pulDevNameLen = 0x%x)",
            HandleValue(szDevName), Deref(pulDevNameLen));
    const ULONG ulRet = QXSKF_WaitForDevEvent(szDevName, pulDevNameLen, pulEvent);
    // The buffer is read as text only after SAR_OK, when the name and its NUL have been written. A
    // call with a null szDevName only asks for the room needed, also ends in SAR_OK, and is logged
    // with an empty name.
    SKF_LOG("Exit  SKF_WaitForDevEvent (LPSTR szDevName = %s, ULONG *pulDevNameLen = 0x%x, ULONG *pulEvent = 0x%x),"
            "ulRet=0x%x",
            ulRet == SAR_OK && szDevName ? szDevName : "", Deref(pulDevNameLen), Deref(pulEvent), ulRet);
    return ulRet;
}

SKF_API ULONG SKF_CancelWaitForDevEvent(void)
{
    SKF_LOG("Enter SKF_CancelWaitForDevEvent");
    // Must be called from another thread than the waiting one, which is still inside
    // SKF_WaitForDevEvent.
    const ULONG ulRet = QXSKF_CancelWaitForDevEvent();
    SKF_LOG("Exit  SKF_CancelWaitForDevEvent,ulRet=0x%x", ulRet);
    return ulRet;
}

SKF_API ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize)
{
    SKF_LOG("Enter SKF_EnumDev (BOOL bPresent = %d, LPSTR szNameList = 0x%x, ULONG *pulSize = 0x%x)",
            static_cast<int>(bPresent), HandleValue(szNameList), Deref(pulSize));
    const ULONG ulRet = QXSKF_EnumDev(bPresent, szNameList, pulSize);
    // The list is a run of NUL-terminated names, so printing it with %s would stop after the
    // first; JoinNames makes one string of it. After success *pulSize is the number of bytes
    // written, which bounds that read. A size query (null szNameList) has no names to show.
    const std::string names = ulRet == SAR_OK && szNameList ? JoinNames(szNameList, Deref(pulSize)) : std::string();
    SKF_LOG("Exit  SKF_EnumDev (BOOL bPresent = %d, LPSTR szNameList = %s, ULONG *pulSize = 0x%x),ulRet=0x%x",
            static_cast<int>(bPresent), names.c_str(), Deref(pulSize), ulRet);
    return ulRet;
}

SKF_API ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev)
{
    SKF_LOG("Enter SKF_ConnectDev (LPSTR szName = %s, DEVHANDLE *phDev = 0x%x)", Text(szName), Deref(phDev));
    const ULONG ulRet = QXSKF_ConnectDev(szName, phDev);
    // *phDev is written only on success, so after a failure 0 is logged instead of whatever the
    // caller's variable held.
    SKF_LOG("Exit  SKF_ConnectDev (LPSTR szName = %s, DEVHANDLE *phDev = 0x%x),ulRet=0x%x", Text(szName),
            ulRet == SAR_OK ? Deref(phDev) : 0u, ulRet);
    return ulRet;
}

SKF_API ULONG SKF_DisConnectDev(DEVHANDLE hDev)
{
    SKF_LOG("Enter SKF_DisConnectDev (DEVHANDLE hDev = 0x%x)", HandleValue(hDev));
    // An unregistered handle is turned away before the QXSKF_ call, so the log then shows an Enter
    // line without an Exit line. The same holds for the other handle checks below. The device
    // function looks the handle up again, which covers a disconnect by another thread in between.
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    // Fails with SAR_FAIL while a lock is still held, leaving the handle registered; unlock first
    // and call again.
    const ULONG ulRet = QXSKF_DisConnectDev(hDev);
    SKF_LOG("Exit  SKF_DisConnectDev (DEVHANDLE hDev = 0x%x),ulRet=0x%x", HandleValue(hDev), ulRet);
    return ulRet;
}

SKF_API ULONG SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState)
{
    SKF_LOG("Enter SKF_GetDevState (LPSTR szDevName = %s)", Text(szDevName));
    // A well-formed name that is not among the present keys is no error: the call answers SAR_OK
    // with state 0, and 1 for a present key.
    const ULONG ulRet = QXSKF_GetDevState(szDevName, pulDevState);
    SKF_LOG("Exit  SKF_GetDevState (LPSTR szDevName = %s, ULONG *pulDevState = 0x%x),ulRet=0x%x", Text(szDevName),
            Deref(pulDevState), ulRet);
    return ulRet;
}

SKF_API ULONG SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel)
{
    SKF_LOG("Enter SKF_SetLabel (DEVHANDLE hDev = 0x%x, LPSTR szLabel = %s)", HandleValue(hDev), Text(szLabel));
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    // Up to 32 bytes are accepted; a 33-byte label is refused with SAR_INDATALENERR before the key
    // is touched.
    const ULONG ulRet = QXSKF_SetLabel(hDev, szLabel);
    SKF_LOG("Exit  SKF_SetLabel (DEVHANDLE hDev = 0x%x, LPSTR szLabel = %s),ulRet=0x%x", HandleValue(hDev),
            Text(szLabel), ulRet);
    return ulRet;
}

SKF_API ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo)
{
    SKF_LOG("Enter SKF_GetDevInfo (DEVHANDLE hDev = 0x%x, DEVINFO *pDevInfo = 0x%x)", HandleValue(hDev),
            HandleValue(pDevInfo));
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_GetDevInfo(hDev, pDevInfo);
    // The %i takes two arguments, the record kind and the pointer, so the list is one longer than
    // the placeholders. The pointer is null unless the call succeeded, because a failure can leave
    // the record partly filled.
    SKF_LOG("Exit  SKF_GetDevInfo (DEVHANDLE hDev = 0x%x, DEVINFO *pDevInfo = %i),ulRet=0x%x", HandleValue(hDev),
            SKF_LOG_DEVINFO, ulRet == SAR_OK ? static_cast<const void*>(pDevInfo) : nullptr, ulRet);
    return ulRet;
}

SKF_API ULONG SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut)
{
    SKF_LOG("Enter SKF_LockDev (DEVHANDLE hDev = 0x%x, ULONG ulTimeOut = 0x%x)", HandleValue(hDev), ulTimeOut);
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    // On success the calling thread keeps its turn of the device, and other threads of the process
    // wait for it until SKF_UnlockDev.
    const ULONG ulRet = QXSKF_LockDev(hDev, ulTimeOut);
    SKF_LOG("Exit  SKF_LockDev (DEVHANDLE hDev = 0x%x, ULONG ulTimeOut = 0x%x),ulRet=0x%x", HandleValue(hDev),
            ulTimeOut, ulRet);
    return ulRet;
}

SKF_API ULONG SKF_UnlockDev(DEVHANDLE hDev)
{
    SKF_LOG("Enter SKF_UnlockDev (DEVHANDLE hDev = 0x%x)", HandleValue(hDev));
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_UnlockDev(hDev);
    SKF_LOG("Exit  SKF_UnlockDev (DEVHANDLE hDev = 0x%x),ulRet=0x%x", HandleValue(hDev), ulRet);
    return ulRet;
}

SKF_API ULONG SKF_Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen)
{
    // Command and answer may carry PINs and keys: only their lengths are logged.
    SKF_LOG("Enter SKF_Transmit (DEVHANDLE hDev = 0x%x, ULONG ulCommandLen = 0x%x, ULONG *pulDataLen = 0x%x)",
            HandleValue(hDev), ulCommandLen, Deref(pulDataLen));
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    // The answer is returned with its two status bytes appended: 16 data bytes need room for 18.
    // If *pulDataLen is smaller, it receives the needed length and the call gives
    // SAR_BUFFER_TOO_SMALL, so the Exit line shows the needed size. A status word other than
    // 0x9000 still counts as an answer and yields SAR_OK; callers must read the last two bytes.
    const ULONG ulRet = QXSKF_Transmit(hDev, pbCommand, ulCommandLen, pbData, pulDataLen);
    SKF_LOG("Exit  SKF_Transmit (DEVHANDLE hDev = 0x%x, ULONG ulCommandLen = 0x%x, ULONG *pulDataLen = 0x%x),"
            "ulRet=0x%x",
            HandleValue(hDev), ulCommandLen, Deref(pulDataLen), ulRet);
    return ulRet;
}

SKF_API ULONG SKF_GetUkeyInfo(LPSTR szName, UkeyInfo* pUkeyInfo)
{
    SKF_LOG("Enter SKF_GetUkeyInfo (LPSTR szName = %s, UkeyInfo *pUkeyInfo = 0x%x)", Text(szName),
            HandleValue(pUkeyInfo));
    // Works by name and opens the key itself for the call, so no handle is needed and none is
    // checked.
    const ULONG ulRet = QXSKF_GetUkeyInfo(szName, pUkeyInfo);
    SKF_LOG("Exit  SKF_GetUkeyInfo (LPSTR szName = %s, UkeyInfo *pUkeyInfo = %i),ulRet=0x%x", Text(szName),
            SKF_LOG_UKEYINFO, ulRet == SAR_OK ? static_cast<const void*>(pUkeyInfo) : nullptr, ulRet);
    return ulRet;
}

SKF_API ULONG SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen)
{
    (void)pbKeyValue;
    SKF_LOG("Enter SKF_ChangeDevAuthKey (DEVHANDLE hDev = 0x%x, ULONG ulKeyLen = 0x%x)", HandleValue(hDev),
            ulKeyLen);
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    // Needs an earlier successful SKF_DevAuth on this same handle, else SAR_FAIL; a new key of 0
    // or more than 32 bytes gives SAR_INVALIDPARAMERR.
    const ULONG ulRet = QXSKF_ChangeDevAuthKey(hDev, pbKeyValue, ulKeyLen);
    SKF_LOG("Exit  SKF_ChangeDevAuthKey (DEVHANDLE hDev = 0x%x, ULONG ulKeyLen = 0x%x),ulRet=0x%x",
            HandleValue(hDev), ulKeyLen, ulRet);
    return ulRet;
}

SKF_API ULONG SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen)
{
    SKF_LOG("Enter SKF_DevAuth (DEVHANDLE hDev = 0x%x, ULONG ulLen = 0x%x)", HandleValue(hDev), ulLen);
    if (!Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;
    // A rejected key gives SAR_PIN_INCORRECT, while a failed transaction or the external
    // authentication before it gives SAR_FAIL, so the two can be told apart in the Exit line.
    const ULONG ulRet = QXSKF_DevAuth(hDev, pbAuthData, ulLen);
    SKF_LOG("Exit  SKF_DevAuth (DEVHANDLE hDev = 0x%x, ULONG ulLen = 0x%x),ulRet=0x%x", HandleValue(hDev), ulLen,
            ulRet);
    return ulRet;
}
