// The exported QXK_ entry points: each hands over to the device access
// functions and lets nothing unwind into the caller.
#include <new>

#include "DeviceAccess.h"
#include "QXKProtocol.h"
#include "qxkapi.h"

namespace {

// Turns the C++ device access functions into C calls that report failure by result code alone. An
// entry point wraps its call in a lambda that captures the arguments by reference; Guarded runs it
// before returning, so those references stay valid. Results pass through unchanged, and exceptions
// become codes. Argument and handle checks are left to the functions called, so a new entry point
// needs the same wrapper but no checks of its own.
template <typename Call>
unsigned long Guarded(Call call) noexcept
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        // Failed allocation gets the code that EstablishContext and Connect also return when no
        // handle can be registered.
        return TSR_NO_MEMORY;
    } catch (...) {
        // Covers exceptions of other types too, such as a mutex failure, so this code alone does
        // not prove that the exchange with the server broke.
        return TSR_COMM_ERROR;
    }
}

}  // namespace

using namespace qxkapi;

extern "C" {

unsigned long QXK_EstablishContext(void** phContext)
{
    return Guarded([&] { return EstablishContext(phContext); });
}

unsigned long QXK_ReleaseContext(void* hContext)
{
    // The handle is removed even when the release request fails, so a nonzero result is no reason
    // to call again with it.
    return Guarded([&] { return ReleaseContext(hContext); });
}

unsigned long QXK_GetDevList(void* hContext, const char* szFilter, unsigned long* pdwTokenIDs, int* pnCount)
{
    // With no key present the result is TSR_NO_TOKEN, not 0, and *pnCount is 0.
    return Guarded([&] { return GetDevList(hContext, szFilter, pdwTokenIDs, pnCount); });
}

unsigned long QXK_GetDevDescr(void* hContext, unsigned long dwTokenID, char* szName)
{
    // An ID this process has not handed out is looked for in a fresh device list before it is
    // refused.
    return Guarded([&] { return GetDevDescr(hContext, dwTokenID, szName); });
}

unsigned long QXK_Connect(void* hContext, unsigned long dwTokenID, void** phToken, unsigned long dwTimeout)
{
    return Guarded([&] { return Connect(hContext, dwTokenID, phToken, dwTimeout); });
}

unsigned long QXK_Disconnect(void* hToken)
{
    // TSR_INVALID_TOKEN_ID from the server counts as success, so a handle whose connection is lost
    // can still be closed. After other failures the handle stays registered.
    return Guarded([&] { return Disconnect(hToken); });
}

unsigned long QXK_BeginTransaction(void* hToken)
{
    // A busy key is tried again every 100 ms. With a time-out of 250, attempts start at about 0,
    // 100 and 200 ms, and the check at 300 ms returns TSR_TOKEN_BUSY.
    return Guarded([&] { return BeginTransaction(hToken); });
}

unsigned long QXK_EndTransaction(void* hToken)
{
    return Guarded([&] { return EndTransaction(hToken); });
}

unsigned long QXK_TransmitAPDUwithRetryMech(void* hToken, unsigned char* pbCommand, int nCommandLen,
                                            unsigned char* pbResponse, int* pnResponseLen,
                                            unsigned long /*dwTimeClass*/, short /*wRetry*/)
{
    // The time class and retry arguments have no effect; the time-out given to QXK_Connect governs
    // repeats, as in QXK_TransmitAPDU.
    return Guarded([&] { return TransmitAPDU(hToken, pbCommand, nCommandLen, pbResponse, pnResponseLen); });
}

unsigned long QXK_TransmitAPDU(void* hToken, unsigned char* pbCommand, int nCommandLen,
                               unsigned char* pbResponse, int* pnResponseLen)
{
    // *pnResponseLen is only written, never read as a capacity: pbResponse must hold up to 8192
    // bytes.
    return Guarded([&] { return TransmitAPDU(hToken, pbCommand, nCommandLen, pbResponse, pnResponseLen); });
}

unsigned long QXK_IsDevPresent(void* hToken)
{
    return Guarded([&] { return IsDevPresent(hToken); });
}

unsigned long QXK_SetCurrentADF(void* hToken, unsigned long dwADF)
{
    return Guarded([&] { return SetCurrentADF(hToken, dwADF); });
}

unsigned long QXK_GetCurrentADF(void* hToken, unsigned long* pdwADF)
{
    return Guarded([&] { return GetCurrentADF(hToken, pdwADF); });
}

unsigned long QXK_ClearADFPinCache(void* hToken, unsigned long dwADF, unsigned long dwReserved)
{
    return Guarded([&] { return ClearADFPinCache(hToken, dwADF, dwReserved); });
}

unsigned long QXK_GetPINCache(void* hToken, unsigned long dwProcessID, unsigned char* pbData, int* pnLen)
{
    return Guarded([&] { return GetPINCache(hToken, dwProcessID, pbData, pnLen); });
}

unsigned long QXK_SetPINCache(void* hToken, unsigned long dwProcessID, const unsigned char* pbData,
                              int nLen, int nLifeTime)
{
    return Guarded([&] { return SetPINCache(hToken, dwProcessID, pbData, nLen, nLifeTime); });
}

unsigned long QXK_ClearAllDataCache(void* hToken)
{
    return Guarded([&] { return ClearAllDataCache(hToken); });
}

unsigned long QXK_ClearADFDataCache(void* hToken, unsigned long dwADF)
{
    return Guarded([&] { return ClearADFDataCache(hToken, dwADF); });
}

unsigned long QXK_GetDataCache(void* hToken, unsigned long dwVersion, unsigned long dwDataID,
                               unsigned long dwOffset, unsigned long dwLength, void* pbData,
                               unsigned long* pdwDataLen)
{
    return Guarded([&] {
        // Four neighbouring arguments share one type, so a swapped pair would still compile; keep
        // this order in step with the declaration.
        return GetDataCache(hToken, dwVersion, dwDataID, dwOffset, dwLength, pbData, pdwDataLen);
    });
}

unsigned long QXK_SetDataCache(void* hToken, unsigned long dwVersion, unsigned long dwDataID,
                               unsigned long dwOffset, const void* pbData, unsigned long dwLen)
{
    return Guarded([&] { return SetDataCache(hToken, dwVersion, dwDataID, dwOffset, pbData, dwLen); });
}

unsigned long QXK_DelDataCache(void* hToken, unsigned long dwDataID)
{
    return Guarded([&] { return DelDataCache(hToken, dwDataID); });
}

unsigned long QXK_WaitForDevEvent(void* hContext, const char* szFilter, unsigned long* pdwTokenID, short wWait)
{
    // A nonzero result may be an event rather than a failure. With wWait 0 and no change, the call
    // still sleeps 200 ms before returning 0.
    return Guarded([&] { return WaitForDevEvent(hContext, szFilter, pdwTokenID, wWait); });
}

unsigned long QXK_CancelWaitForDevEvent(void* hContext)
{
    // Blocks until the waits on this context have left, so it must come from another thread than
    // the wait.
    return Guarded([&] { return CancelWaitForDevEvent(hContext); });
}

unsigned long QXK_LineProtectSearchLineID(void* hToken, unsigned long dwProcessID, unsigned long* pdwLineID)
{
    return Guarded([&] { return SearchLineID(hToken, dwProcessID, pdwLineID); });
}

unsigned long QXK_LineProtectRegisterLineID(void* hToken, unsigned long dwProcessID, unsigned long dwLineID,
                                            const unsigned char* pbCloseCmd, unsigned long dwCloseCmdLen)
{
    // The close command goes on as pointer and length; no copy is made here.
    return Guarded([&] { return RegisterLineID(hToken, dwProcessID, dwLineID, pbCloseCmd, dwCloseCmdLen); });
}

unsigned long QXK_LineProtectReleaseLineID(void* hToken, unsigned long dwProcessID, unsigned long dwLineID)
{
    return Guarded([&] { return ReleaseLineID(hToken, dwProcessID, dwLineID); });
}

}  // extern "C"
