// aux_log.cpp - appending lines to the library's own log file.
#include "aux_log.h"

#include "SafeLogFile.h"

#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace qxaux {
namespace {

// Formats one timestamped line per call and appends it to a log file in the temporary directory.
// WriteLog packs its variadic arguments for WriteLogLine, which formats and cleans message and tag
// in stack buffers, builds the line and then takes a process-wide mutex for the file work. A false
// result is the sole sign of failure, and nothing is retried.
constexpr off_t kMaxLogSize = 4 * 1024 * 1024;
constexpr std::size_t kMaxMessage = 4096;

std::mutex g_logMutex;

// Compares as unsigned char, because where char is signed a byte of 0x80 or more would be negative
// and fall below 0x20; UTF-8 text passes unchanged.
void Sanitise(char* text) {
    for (char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) *p = '?';
    }
}

}  // namespace

std::string LogFilePath() {
    const char* dir = secure_getenv("TMPDIR");
    std::string path = (dir != nullptr && dir[0] != '\0') ? dir : "/tmp";
    if (path.back() != '/') path += '/';
    return path + "QXAux.log";
}

bool WriteLogLine(const char* tag, const char* format, va_list args) {
    char message[kMaxMessage];
    if (format == nullptr) return false;
    if (vsnprintf(message, sizeof message, format, args) < 0) return false;
    Sanitise(message);

    char safeTag[64];
    std::snprintf(safeTag, sizeof safeTag, "%s", tag != nullptr ? tag : "");
    Sanitise(safeTag);

    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    localtime_r(&tv.tv_sec, &local);

    char line[kMaxMessage + 160];
    int len = std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d.%03ld [%d:%ld] [%s] %s\n",
                            local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                            local.tm_min, local.tm_sec, static_cast<long>(tv.tv_usec / 1000),
                            static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)), safeTag,
                            message);
    if (len < 0) return false;
    // snprintf returns the length it wanted, so a cut line counts as 4255 bytes (4096 + 160, less
    // the NUL) and its last character gives way to the newline.
    std::size_t size = static_cast<std::size_t>(len) < sizeof line ? static_cast<std::size_t>(len) : sizeof line - 1;
    if (line[size - 1] != '\n') line[size - 1] = '\n';

    // Held across open, size check and append, so threads cannot interleave them; file is declared
    // later and is therefore destroyed before the unlock.
    std::lock_guard<std::mutex> lock(g_logMutex);
    // No link followed, mode 0600, a regular file of ours with one link.
    qx::SafeLogFile file(LogFilePath().c_str());
    return file.IsOpen() && file.TruncateAbove(kMaxLogSize) && file.Append(line, size);
}

bool WriteLog(const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = WriteLogLine(tag, format, args);
    va_end(args);
    return ok;
}

}  // namespace qxaux
