// The token server's own log: time-stamped lines to /tmp/QXTokenServer.log
// ("-l") or standard output ("-d"), and the request/reply trace texts.
#pragma once

#include <string>

#include "QXKProtocol.h"
#include "util.h"

#define QXKLOG_FILE_PATH "/tmp/QXTokenServer.log"

class CQXKLog {
public:
    CQXKLog();

    // Set once from the command line before any thread starts.
    void Configure(bool enabled, bool toFile);

    bool LogEnabled() const { return m_bLogOn != 0; }
    // Writes getcurrenttime(), a blank and the text (which brings its own "\n").
    void SendLog(const std::string& text, short withTime = 1);
    // printf-style line; the text is built only when the log is on.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // "%08lx -> <request text>\n" and "%08lx <- <reply text>\n".
    void SendLog_Recv(const COMMMESSAGE* request);
    void SendLog_Send(unsigned long requestCode, const COMMMESSAGE* reply);

private:
    CCriticalSection m_cs;
    short m_bLogOn;
    short m_bToFile;
};

// The process-wide log sink of the token server.
CQXKLog& ServerLog();

// Trace texts; nothing happens when out is null. The texts never hold
// APDU data fields or cached bytes.
void TranslateClientRequest(const COMMMESSAGE* request, char* out, unsigned long size);
void TranslateServerResponse(unsigned long requestCode, const COMMMESSAGE* reply, char* out,
                             unsigned long size);
const char* TranslateErrorCode(unsigned long result);
