// Token server log sink and trace texts.
#include "QXKLog.h"

#include "MessageHandle.h"
#include "SafeLogFile.h"

#include <pthread.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Opened at the first file line, never closed. A link, a file of another
// user or one with further hard links planted at the path is never written:
// the line is dropped and the next line tries again.
qx::SafeLogFile g_logFile;

// Picks the requests whose reply is traced as its result alone, which keeps cached bytes out of
// the log. The ranges rely on the numeric order of the codes: 0x8040 to 0x8070 and 0x80B0 to
// 0x80F8. A new code placed inside either range is traced this way too.
bool IsPlainResultRequest(unsigned long code)
{
    return code == QXKMSG_ESTABLISH_CONTEXT || code == QXKMSG_RELEASE_CONTEXT ||
           (code >= QXKMSG_CONNECT && code <= QXKMSG_END_TRANSACTION) ||
           code == QXKMSG_IS_DEV_PRESENT ||
           (code >= QXKMSG_GET_PIN_CACHE && code <= QXKMSG_RELEASE_LINE_ID);
}

}  // namespace

// The local static is built on the first call, which C++ makes thread-safe, and lives until the
// process exits.
CQXKLog& ServerLog()
{
    static CQXKLog log;
    return log;
}

CQXKLog::CQXKLog() : m_bLogOn(0), m_bToFile(0) {}

// The flags are written here and read elsewhere without m_cs, which is why this must run before
// other threads start.
void CQXKLog::Configure(bool enabled, bool toFile)
{
    m_bLogOn = enabled ? 1 : 0;
    m_bToFile = toFile ? 1 : 0;
}

void CQXKLog::SendLog(const std::string& text, short withTime)
{
    if (!m_bLogOn)
        return;
    std::string line = withTime ? getcurrenttime() + " " + text : text;
    // The line is already built, so the lock covers just the output. It keeps lines of different
    // threads from mixing and guards the opening of g_logFile.
    CAutoCriticalSection guard(&m_cs);
    if (m_bToFile) {
        if (!g_logFile.IsOpen() && !g_logFile.Open(QXKLOG_FILE_PATH))
            return;
        g_logFile.Append(line.data(), line.size());
    } else {
        // The text goes through "%s" because it can hold client data, in which a percent sign must
        // not act as a format.
        printf("%s", line.c_str());
        // Flushing makes each line visible at once even when standard output is a pipe or a file.
        fflush(stdout);
    }
}

void CQXKLog::Printf(const char* format, ...)
{
    if (!m_bLogOn)
        return;
    // Longer output is cut to 2047 characters, which also drops a newline at its end.
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    SendLog(text, 1);
}

void CQXKLog::SendLog_Recv(const COMMMESSAGE* request)
{
    if (!m_bLogOn)
        return;
    char text[1024];
    TranslateClientRequest(request, text, sizeof text);
    // The thread ID lets a reader pair a request with the reply logged by the same thread; eight
    // digits is a minimum width, not a limit.
    Printf("%08lx -> %s\n", static_cast<unsigned long>(pthread_self()), text);
}

// The request code comes separately because the reply's dwCode holds the result, and the reply's
// data can only be read knowing what was asked.
void CQXKLog::SendLog_Send(unsigned long requestCode, const COMMMESSAGE* reply)
{
    if (!m_bLogOn)
        return;
    // Room for a full device list: 128 IDs at 10 characters each plus "res=OK,DevNum=128" make
    // 1297.
    std::vector<char> text(2048);
    TranslateServerResponse(requestCode, reply, text.data(), text.size());
    Printf("%08lx <- %s\n", static_cast<unsigned long>(pthread_self()), text.data());
}

const char* TranslateErrorCode(unsigned long result)
{
    return TokenServerResultName(static_cast<uint32_t>(result));
}

// The request must not be null. Output that does not fit is cut to size and still ends with a NUL.
void TranslateClientRequest(const COMMMESSAGE* request, char* out, unsigned long size)
{
    if (!out || size == 0)
        return;
    const uint32_t code = request->dwCode;
    const uint32_t handle = request->dwHandle;
    // A length beyond the frame's data area counts as 0, so nothing below reads past bData.
    const uint32_t dataLen = request->dwDataLen <= COMM_MAX_DATA ? request->dwDataLen : 0;
    switch (code) {
    case QXKMSG_ESTABLISH_CONTEXT:
        snprintf(out, size, "EstablishContext()");
        return;
    case QXKMSG_RELEASE_CONTEXT:
        snprintf(out, size, "ReleaseContext()");
        return;
    case QXKMSG_GET_DEV_LIST:
        // The filter travels without a NUL, so the precision bounds the read.
        if (dataLen)
            snprintf(out, size, "GetDevList(\"%.*s\")", static_cast<int>(dataLen),
                     reinterpret_cast<const char*>(request->bData));
        else
            snprintf(out, size, "GetDevList()");
        return;
    case QXKMSG_TRANSMIT_APDU: {
        // Only the header (CLA INS P1 P2) of the command is shown.
        const int shown = dataLen < 4 ? static_cast<int>(dataLen) : 4;
        char hex[16];
        // bytes2hexstr gets no buffer size; the cap of four bytes is what bounds its write into
        // hex.
        bytes2hexstr(request->bData, shown, hex);
        // The length shown is that of the whole command, so a 13-byte APDU prints 013 beside its
        // four header bytes.
        snprintf(out, size, "TransmitAPDU(%08x,%03d)  -> %s", handle, static_cast<int>(dataLen), hex);
        return;
    }
    default:
        break;
    }
    // Every other request shows its name (from the dispatch table) and token ID.
    if (const char* name = RequestNameOf(code))
        snprintf(out, size, "%s(%08x)", name, handle);
    else
        snprintf(out, size, "Unknow Message %x", code);
}

void TranslateServerResponse(unsigned long requestCode, const COMMMESSAGE* reply, char* out,
                             unsigned long size)
{
    if (!out || size == 0)
        return;
    const char* res = TranslateErrorCode(reply->dwCode);
    // The same bound as for requests: an oversized length is traced as no data.
    const uint32_t dataLen = reply->dwDataLen <= COMM_MAX_DATA ? reply->dwDataLen : 0;
    if (requestCode == QXKMSG_GET_DEV_LIST) {
        // Only a successful reply carries IDs; an empty one may carry its reason.
        const uint32_t idBytes = reply->dwCode == TSR_OK ? dataLen : 0;
        std::string text;
        char part[64];
        snprintf(part, sizeof part, "res=%s,DevNum=%d", res, static_cast<int>(idBytes / 4));
        text = part;
        // Only whole IDs are read. With 10 bytes DevNum is 2, offsets 0 and 4 are printed, and the
        // loop stops at 8 because 12 exceeds 10.
        for (uint32_t i = 0; i + 4 <= idBytes; i += 4) {
            snprintf(part, sizeof part, ", %08x", CommGetU32(reply->bData + i));
            text += part;
        }
        snprintf(out, size, "%s", text.c_str());
    } else if (requestCode == QXKMSG_TRANSMIT_APDU) {
        // Only the status word (the last two bytes) of the response is shown.
        char hex[8] = "";
        // A response of 18 bytes shows bytes 16 and 17; one too short for a status word leaves hex
        // empty, and the check keeps the subtraction from wrapping.
        if (dataLen >= 2)
            bytes2hexstr(reply->bData + dataLen - 2, 2, hex);
        snprintf(out, size, "res=%s                                  <- %s", res, hex);
    } else if (requestCode == QXKMSG_GET_DEV_DESCRIPTION) {
        // The precision bounds the text, which need not end with a NUL; a reply without data
        // prints empty quotes.
        snprintf(out, size, "res=%s,Desc=\"%.*s\"", res, static_cast<int>(dataLen),
                 reinterpret_cast<const char*>(reply->bData));
    } else if (IsPlainResultRequest(requestCode)) {
        snprintf(out, size, "res=%s", res);
    } else {
        snprintf(out, size, "Unknow Message 0x%lx", requestCode);
    }
}
