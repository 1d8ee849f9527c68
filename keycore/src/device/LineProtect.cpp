// LineProtect.cpp - protected-line dispatchers over the bound device row.
#include "device/LineProtect.h"

#include "keymodel_interface.h"

namespace {
// Forwards protected-line calls to the functions of the device row bound to a handle's record.
// RowOf reads the record without checking hDev, so the caller must hold the lock of a live handle.
// A function the row does not supply gives a fixed answer instead of a call.
const ExternDevRefFunction* RowOf(long hDev)
{
    return SlotFromHandle(hDev)->pDevRef;
}
}  // namespace

unsigned long LineProtect_Init(long hDev)
{
    auto fn = DevSlot<KM_DEV___LineProtect_Init>(RowOf(hDev));
    return fn ? fn(hDev) : CKR_FUNCTION_NOT_SUPPORTED;
}

// ExchangeOnce passes mode 1 to encrypt a command and 0 to decrypt an answer, the latter with pbIn
// and pbOut as the same buffer.
unsigned long LineProtect_EncAPDU(long hDev, unsigned char* pbIn, unsigned long dwInLen, unsigned char* pbOut,
                                  short mode)
{
    auto fn = DevSlot<KM_DEV___LineProtect_EncAPDU>(RowOf(hDev));
    return fn ? fn(hDev, pbIn, dwInLen, pbOut, mode) : CKR_FUNCTION_NOT_SUPPORTED;
}

unsigned long LineProtect_Release(long hDev)
{
    auto fn = DevSlot<KM_DEV___LineProtect_Release>(RowOf(hDev));
    return fn ? fn(hDev) : CKR_FUNCTION_NOT_SUPPORTED;
}

unsigned long LineProtect_NeedEncrypt(long hDev, unsigned char* pbComm, unsigned long dwCommLen)
{
    auto fn = DevSlot<KM_DEV___LineProtect_NeedEncrypt>(RowOf(hDev));
    return fn ? fn(hDev, pbComm, dwCommLen) : CKR_FUNCTION_NOT_SUPPORTED;
}

unsigned long LineProtect_APDUOverTime(long hDev, unsigned char* pbComm, unsigned long dwCommLen,
                                       unsigned long* pdwClass)
{
    auto fn = DevSlot<KM_DEV___LineProtect_APDUOverTime>(RowOf(hDev));
    // The result 0 makes ExchangeOnce ask for the retrying exchange, here with class 3.
    if (!fn) {
        *pdwClass = 3;
        return 0;
    }
    return fn(hDev, pbComm, dwCommLen, pdwClass);
}
