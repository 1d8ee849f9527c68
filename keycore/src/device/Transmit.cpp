// Transmit.cpp - NDTransmit, the one road of every APDU to the key: the
// protected line, the retrying exchange, GET RESPONSE, bounded copies.
#include <string.h>

#include "ApduCommand.h"
#include "SecureBuffer.h"
#include "core/KeyCoreLog.h"
#include "device/DeviceLayer.h"
#include "device/DeviceTable.h"
#include "device/LineProtect.h"
#include "keycore_api.h"

namespace keycore {
namespace {

// What the token server passes on at most (command or response).
constexpr unsigned long kServerApduMax = 8192;
// The APDU trace shows the header only, never a data field.
constexpr unsigned long kTraceBytes = 5;

// One exchange on a locked, live record. On success the data (without the
// status word) are in resp/respLen and the status word is the result.
unsigned long ExchangeOnce(long hDev, const unsigned char* pbComm, unsigned long dwCommLen,
                           unsigned char* pbResp, unsigned long* pdwRespLen)
{
    _SlotInfo* slot = SlotFromHandle(hDev);
    if (dwCommLen > KEYCORE_MAX_COMMAND) return CKR_ARGUMENTS_BAD;

    unsigned char command[KEYCORE_MAX_COMMAND];
    unsigned char response[kServerApduMax];
    qx::ScopedWipe wipeCommand(command, sizeof(command));
    qx::ScopedWipe wipeResponse(response, sizeof(response));
    memcpy(command, pbComm, dwCommLen);

    const bool encrypt = LineProtect_NeedEncrypt(hDev, command, dwCommLen) == 0;
    unsigned long timeClass = 0;
    const short retry = LineProtect_APDUOverTime(hDev, command, dwCommLen, &timeClass) == 0 ? 1 : 0;
    const bool onLine = slot->dwLineProtect != 0 && encrypt;
    if (onLine) {
        unsigned char plain[KEYCORE_MAX_COMMAND];
        qx::ScopedWipe wipePlain(plain, sizeof(plain));
        memcpy(plain, command, dwCommLen);
        // A command that must travel encrypted and cannot be never goes in
        // clear: the plug-in leaves its output as it was on failure.
        if (LineProtect_EncAPDU(hDev, plain, dwCommLen, command, 1) != 0) return CKR_DEVICE_ERROR;
    }

    int responseLen = static_cast<int>(sizeof(response));
    unsigned long r = QXK_TransmitAPDUwithRetryMech(reinterpret_cast<void*>(slot->hToken), command,
                                                    static_cast<int>(dwCommLen), response, &responseLen,
                                                    timeClass, retry);
    if (r != 0 || responseLen < 2 || static_cast<unsigned long>(responseLen) > sizeof(response))
        return CKR_DEVICE_ERROR;
    // An answer that cannot be decrypted has no status word to read.
    if (onLine && LineProtect_EncAPDU(hDev, response, static_cast<unsigned long>(responseLen), response, 0) != 0)
        return CKR_DEVICE_ERROR;

    const unsigned long dataLen = static_cast<unsigned long>(responseLen) - 2;
    if (dataLen > KEYCORE_MAX_RESPONSE_DATA) return CKR_DEVICE_ERROR;  // more than any command brings
    const unsigned long sw = (static_cast<unsigned long>(response[dataLen]) << 8) | response[dataLen + 1];
    memcpy(pbResp, response, dataLen);
    *pdwRespLen = dataLen;
    return sw;
}

// One exchange, followed by one GET RESPONSE when the key holds XXX more
// bytes (0x1XXX): its answer replaces the first; a second 0x1XXX goes to the
// caller as it is.
unsigned long ExchangeWithMore(long hDev, const unsigned char* pbComm, unsigned long dwCommLen,
                               unsigned char* pbResp, unsigned long* pdwRespLen)
{
    unsigned long sw = ExchangeOnce(hDev, pbComm, dwCommLen, pbResp, pdwRespLen);
    if (SW_IS_MORE_DATA(sw)) {
        Command getResponse(0x00, 0xC0, 0x00, 0x00);
        getResponse.Length(sw & 0x0FFF);
        sw = ExchangeOnce(hDev, getResponse.bytes, getResponse.len, pbResp, pdwRespLen);
    }
    return sw;
}

void TraceCommand(const unsigned char* pbComm, unsigned long dwCommLen)
{
    char text[2 * kTraceBytes + 1];
    int n = static_cast<int>(dwCommLen < kTraceBytes ? dwCommLen : kTraceBytes);
    AscToHex(text, reinterpret_cast<const char*>(pbComm), n);
    LogA(KC_TAG, 0, 0, "QX KeyCore APDU -> %s", text);
}

void TraceStatus(unsigned long sw)
{
    unsigned char bytes[2] = {static_cast<unsigned char>(sw >> 8), static_cast<unsigned char>(sw)};
    char text[5];
    AscToHex(text, reinterpret_cast<const char*>(bytes), 2);
    LogA(KC_TAG, 0, 0, "QX KeyCore APDU <- %s%s", "", text);
}

}  // namespace

unsigned long TransmitLocked(long hDev, unsigned char* pbComm, unsigned long dwCommLen, unsigned char* pbResp,
                             unsigned long* pdwRespLen)
{
    // The caller holds the handle's lock; taken once more (it is recursive)
    // for the handle's selection state.
    CDeviceLock lock(hDev);
    CSelectionState* selection = lock.selection();
    // A line that could not be opened anew, or a directory that could not
    // be selected again: this command is not sent.
    const unsigned long before = selection ? BeforeCommand(hDev, *selection, pbComm, dwCommLen) : CKR_OK;
    TraceCommand(pbComm, dwCommLen);
    if (before != CKR_OK) {
        TraceStatus(before);
        return before;
    }
    _SlotInfo* slot = SlotFromHandle(hDev);
    void* hToken = reinterpret_cast<void*>(slot->hToken);
    QXK_BeginTransaction(hToken);  // nested inside the caller's

    unsigned long sw = ExchangeWithMore(hDev, pbComm, dwCommLen, pbResp, pdwRespLen);
    if (selection && SelectionLost(hDev, *selection, pbComm, dwCommLen, sw)) {
        // Another client selected elsewhere between our commands: the
        // selection is made again and the command sent once more.
        const unsigned long again = SelectAgain(hDev, *selection, pbComm, dwCommLen);
        if (again == CKR_OK)
            sw = ExchangeWithMore(hDev, pbComm, dwCommLen, pbResp, pdwRespLen);
        else if (again == CKR_DEVICE_ERROR)
            sw = CKR_DEVICE_ERROR;
    }

    QXK_EndTransaction(hToken);
    if (selection) AfterCommand(hDev, *selection, pbComm, dwCommLen, sw);
    TraceStatus(sw);
    return sw;
}

}  // namespace keycore

extern "C" unsigned long NDTransmit(long hDev, unsigned char* pbComm, unsigned long dwCommLen,
                                    unsigned char* pbResp, unsigned long* pdwRespLen)
{
    using namespace keycore;
    return Guarded([&]() -> unsigned long {
        unsigned traceLen = static_cast<unsigned>(pbComm ? (dwCommLen < kTraceBytes ? dwCommLen : kTraceBytes) : 0);
        LogA(KC_APDU_TAG, 0, 0, "Enter NDTransmit hDev=0x%x,pbComm=%B,dwCommLen=0x%x", X32(hDev), pbComm,
             traceLen, X32(dwCommLen));
        unsigned long r;
        if (IsNullDeviceHandle(hDev) || !pbComm || !pbResp || !pdwRespLen || dwCommLen == 0) {
            r = CKR_ARGUMENTS_BAD;
        } else {
            CDeviceLock lock(hDev);
            r = lock.Check(CKR_DEVICE_REMOVED);
            if (r == CKR_OK) r = TransmitLocked(hDev, pbComm, dwCommLen, pbResp, pdwRespLen);
        }
        LogA(KC_APDU_TAG, 0, 0, "Exit  NDTransmit hDev=0x%x,pbResp=%B,*pdwRespLen=0x%x,dwRet=0x%x", X32(hDev),
             pbResp, 0u, X32(pdwRespLen ? *pdwRespLen : 0UL), X32(r));
        return r;
    }, CKR_DEVICE_ERROR);
}
