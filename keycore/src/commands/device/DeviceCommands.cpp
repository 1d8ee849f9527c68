// DeviceCommands.cpp - device commands with the token server's data cache
// for the ATR, the serial number and the device information.
#include "commands/device/DeviceCommands.h"

#include "commands/CommandSupport.h"
#include "core/KeyCoreGlobals.h"
#include "qx_binding.h"

using namespace keycore;

namespace {

// Sends a command without data: CLA INS P1 P2 and P3.
unsigned long SendShort(long hDev, unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                        unsigned char p3, Response& resp)
{
    Command cmd;
    cmd.Header(cla, ins, p1, p2);
    // P3 goes in as a plain fifth byte, so the command is five bytes long.
    cmd.AppendByte(p3);
    return Send(hDev, cmd, resp);
}

// Copies an answer into a caller's buffer of *pdwLen bytes (or `room` when
// pdwLen is null); 6 when it does not fit.
unsigned long CopyOut(const Response& resp, unsigned char* pbOut, unsigned long* pdwLen, unsigned long room)
{
    // Callers that pass a room of 0 have already refused a null pdwLen.
    unsigned long capacity = pdwLen ? *pdwLen : room;
    // An answer that is too long leaves both the buffer and *pdwLen untouched.
    if (resp.len > capacity) return CKR_FUNCTION_FAILED;
    // A null pbOut yields just the length, yet the capacity check above still applies.
    if (pbOut && resp.len) memcpy(pbOut, resp.data, resp.len);
    if (pdwLen) *pdwLen = resp.len;
    return SW_SUCCESS;
}

// Reads one item through the data cache when it is on; a cache failure is
// never reported: the command is sent instead, and its answer cached.
template <class SendCommand>
unsigned long ReadThroughCache(long hDev, unsigned long id, unsigned char* pbOut, unsigned long* pdwLen,
                               SendCommand sendCommand)
{
    void* token = TokenOf(hDev);
    // Read once, so that the lookup and the later store in one call follow the same setting.
    const bool cacheOn = ServerDataCacheOn();
    if (cacheOn) {
        unsigned long size = 0;
        // The call with a null buffer asks for the size alone. An empty entry, or one larger than
        // the caller's buffer, counts as a miss and the key is asked.
        if (QXK_GetDataCache(token, KC_CACHE_VERSION, id, 0, 0, nullptr, &size) == 0 && size > 0 &&
            size <= *pdwLen) {
            unsigned long got = 0;
            // The second call reports its own length, so it is checked again. On a failure *pdwLen
            // still holds the caller's capacity, which CopyOut needs below.
            if (QXK_GetDataCache(token, KC_CACHE_VERSION, id, 0, size, pbOut, &got) == 0 && got <= *pdwLen) {
                *pdwLen = got;
                return SW_SUCCESS;
            }
        }
    }
    Response resp;
    unsigned long sw = sendCommand(resp);
    if (sw != SW_SUCCESS) return sw;
    sw = CopyOut(resp, pbOut, pdwLen, 0);
    // Stored only after the answer fitted the caller's buffer; the result of the store is ignored.
    if (sw == SW_SUCCESS && cacheOn) QXK_SetDataCache(token, KC_CACHE_VERSION, id, 0, resp.data, resp.len);
    return sw;
}

}  // namespace

unsigned long SCardGetFIPSMode(long hDev, unsigned char* pbMode, unsigned char* pbState, unsigned char* pbRole)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    // A model without a FIPS mode reports success and leaves the outputs unset, so callers must
    // preset them.
    if (!g.slot()->wFIPS) return SW_SUCCESS;
    Response resp;
    unsigned long sw = SendShort(hDev, 0x80, 0x8A, 0x00, 0x00, 0x05, resp);
    if (sw != SW_SUCCESS) return sw;
    // The answer must have exactly the five bytes P3 asked for, though only the first three are
    // handed out.
    if (resp.len != 5) return CKR_FUNCTION_FAILED;
    if (pbMode) *pbMode = resp.data[0];
    if (pbState) *pbState = resp.data[1];
    if (pbRole) *pbRole = resp.data[2];
    return SW_SUCCESS;
}

unsigned long SCardGotoFIPSMode(long hDev)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (!g.slot()->wFIPS) return SW_SUCCESS;
    unsigned char mode = 0;
    // This call takes its own CommandGuard while g is still held, so the record's lock must allow
    // the same thread to enter again.
    unsigned long sw = SCardGetFIPSMode(hDev, &mode, nullptr, nullptr);
    if (sw != SW_SUCCESS) return sw;
    if (mode == 2) return SW_SUCCESS;  // already in FIPS mode
    Response resp;
    return SendShort(hDev, 0x80, 0x8C, 0x00, 0x00, 0x00, resp);
}

unsigned long SCardReset(long hDev, unsigned char* pbATR, unsigned long* pdwLen)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    Response resp;
    // The same command as in SCardGetATR, but it goes to the key on each call and neither reads
    // nor refreshes the cache.
    unsigned long sw = SendShort(hDev, 0x00, 0x12, 0x00, 0x00, 0x00, resp);
    if (sw != SW_SUCCESS) return sw;
    // With a null pdwLen the caller's buffer must have room for SLOTINFO_ATR_SIZE (71) bytes.
    return CopyOut(resp, pbATR, pdwLen, SLOTINFO_ATR_SIZE);
}

unsigned long SCardGetATR(long hDev, unsigned char* pbATR, unsigned long* pdwATRLen)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (!pbATR || !pdwATRLen) return CKR_ARGUMENTS_BAD;
    // The lambda runs before this function returns, so g holds the lock over the cache lookup, the
    // command and the store.
    return ReadThroughCache(hDev, KC_CACHE_ATR, pbATR, pdwATRLen, [&](Response& resp) {
        return SendShort(hDev, 0x00, 0x12, 0x00, 0x00, 0x00, resp);
    });
}

unsigned long SCardGetChallenge(long hDev, unsigned long dwLen, unsigned char* pbOut)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    // The upper limit is the size of Response::data, which has to hold the whole challenge.
    if (!pbOut || dwLen == 0 || dwLen > KEYCORE_MAX_RESPONSE_DATA) return CKR_ARGUMENTS_BAD;
    Command cmd;
    cmd.Header(0x00, 0x84, 0x00, 0x00);
    // Here the length field is an Le: 16 is sent as 10, 300 as 00 01 2C.
    cmd.Length(dwLen);
    Response resp;
    unsigned long sw = Send(hDev, cmd, resp);
    if (sw != SW_SUCCESS) return sw;
    // A challenge of another length would leave stale bytes in pbOut.
    if (resp.len != dwLen) return CKR_FUNCTION_FAILED;
    memcpy(pbOut, resp.data, dwLen);
    return SW_SUCCESS;
}

unsigned long SCardGetSN(long hDev, unsigned char* pbSN, unsigned long* pdwLen)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (!pbSN || !pdwLen) return CKR_ARGUMENTS_BAD;
    return ReadThroughCache(hDev, KC_CACHE_SN, pbSN, pdwLen, [&](Response& resp) {
        // P1 00 reads the serial number; SCardSetSN sends the same INS with P1 01 to write it.
        return SendShort(hDev, 0x80, 0x7C, 0x00, 0x00, 0x00, resp);
    });
}

unsigned long SCardSetSN(long hDev, const unsigned char* pbSN, unsigned long dwLen)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (!pbSN || dwLen == 0) return CKR_ARGUMENTS_BAD;
    Command cmd;
    cmd.Header(0x80, 0x7C, 0x01, 0x00);
    // Length must come before Append, because it sets the command's length to just behind the
    // field and data added earlier would be overwritten.
    cmd.Length(dwLen);
    if (!cmd.Append(pbSN, dwLen)) return CKR_ARGUMENTS_BAD;
    Response resp;
    unsigned long sw = Send(hDev, cmd, resp);
    // Dropped whatever the status word, since a failed exchange does not prove that the old number
    // still stands. The next SCardGetSN then asks the key.
    if (ServerDataCacheOn()) QXK_DelDataCache(TokenOf(hDev), KC_CACHE_SN);
    return sw;
}

unsigned long SCardGetFreeSpace(long hDev, short /*bMF*/, unsigned long* pdwFree)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (!pdwFree) return CKR_ARGUMENTS_BAD;
    Response resp;
    unsigned long sw = SendShort(hDev, 0x80, 0x0E, 0x00, 0x00, 0x04, resp);
    if (sw != SW_SUCCESS) return sw;
    // A longer answer is accepted and its first four bytes are read high byte first: 00 01 F4 00
    // gives 128000.
    if (resp.len < 4) return CKR_FUNCTION_FAILED;
    *pdwFree = (static_cast<unsigned long>(resp.data[0]) << 24) | (static_cast<unsigned long>(resp.data[1]) << 16) |
               (static_cast<unsigned long>(resp.data[2]) << 8) | resp.data[3];
    return SW_SUCCESS;
}

unsigned long SCardGetCosInfo(long hDev, unsigned char* pbOut, unsigned long* pdwLen)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (!pbOut || !pdwLen) return CKR_ARGUMENTS_BAD;
    Response resp;
    unsigned long sw = SendShort(hDev, 0x80, 0x76, 0x00, 0x00, 0x00, resp);
    // On entry *pdwLen is the buffer's capacity, on success the answer's length. This item is not
    // cached.
    return sw == SW_SUCCESS ? CopyOut(resp, pbOut, pdwLen, 0) : sw;
}

unsigned long SCardGetDevInfo(long hDev, unsigned char* pbOut, unsigned long* pdwLen)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (!pbOut || !pdwLen) return CKR_ARGUMENTS_BAD;
    return ReadThroughCache(hDev, KC_CACHE_DEVINFO, pbOut, pdwLen, [&](Response& resp) {
        return SendShort(hDev, 0x80, 0x19, 0x00, 0x00, 0x00, resp);
    });
}

unsigned long SCardGetLifeCycle(long hDev, unsigned char* pbState)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (!pbState) return CKR_ARGUMENTS_BAD;
    Response resp;
    // Reading sends P2 00 and expects one byte; SCardSetLifeCycle uses the same INS with the new
    // state in P2.
    unsigned long sw = SendShort(hDev, 0x80, 0x85, 0x00, 0x00, 0x01, resp);
    if (sw != SW_SUCCESS) return sw;
    if (resp.len != 1) return CKR_FUNCTION_FAILED;
    *pbState = resp.data[0];
    return SW_SUCCESS;
}

unsigned long SCardSetLifeCycle(long hDev, unsigned char bState)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    // A state of 0 would give a command that differs from the read in SCardGetLifeCycle only in
    // P3.
    if (bState != 1 && bState != 2) return CKR_ARGUMENTS_BAD;
    Response resp;
    return SendShort(hDev, 0x80, 0x85, 0x00, bState, 0x00, resp);
}

unsigned long SCardSetCosConfig(long hDev, const __s_COSConfig* pConfig)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (!pConfig) return CKR_ARGUMENTS_BAD;
    // The key takes its own algorithm number, 0 to 2, so the QXA_SYMM_ values are mapped and
    // others are refused before anything is sent.
    unsigned char alg;
    switch (pConfig->dwSymmAlg) {
    case QXA_SYMM_DES3: alg = 0; break;
    case QXA_SYMM_AES128: alg = 1; break;
    case QXA_SYMM_SM4: alg = 2; break;
    default: return CKR_ARGUMENTS_BAD;
    }
    // Each switch counts as set when non-zero: wSwitch80 and wSwitch01 together give 0x81.
    unsigned char sw80 = static_cast<unsigned char>((pConfig->wSwitch80 ? 0x80 : 0) | (pConfig->wSwitch02 ? 0x02 : 0) |
                                                    (pConfig->wSwitch01 ? 0x01 : 0));
    // The byte order is fixed and differs from the parameters' letters: B, C, switches, algorithm,
    // A. Only the low byte of each dwParam value is sent, so 0x105 goes out as 05.
    const unsigned char data[5] = {static_cast<unsigned char>(pConfig->dwParamB),
                                   static_cast<unsigned char>(pConfig->dwParamC), sw80, alg,
                                   static_cast<unsigned char>(pConfig->dwParamA)};
    Command cmd;
    cmd.Header(0x80, 0xCA, 0x01, 0x01);
    // Must equal sizeof(data), or the Lc would not match the bytes that follow.
    cmd.Length(5);
    cmd.Append(data, sizeof(data));
    Response resp;
    return Send(hDev, cmd, resp);
}

unsigned long SCardGetCosConfig(long, __s_COSConfig*)
{
    // Answers without checking the handle or taking its lock, and the caller's record stays as it
    // was.
    return CKR_FUNCTION_NOT_SUPPORTED;
}
