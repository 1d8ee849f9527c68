// aux_log.cpp - appending lines to the library's own log file.
#include "aux_log.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace qxaux {
namespace {

constexpr off_t kMaxLogSize = 4 * 1024 * 1024;
constexpr std::size_t kMaxMessage = 4096;

std::mutex g_logMutex;

void Sanitise(char* text) {
    for (char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) *p = '?';
    }
}

class LogFile {
public:
    explicit LogFile(const std::string& path)
        : fd_(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {}
    ~LogFile() {
        if (fd_ >= 0) close(fd_);
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Open, a regular file, and ours.
    bool Usable() {
        struct stat st;
        if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return false;
        if (st.st_size > kMaxLogSize && ftruncate(fd_, 0) != 0) return false;
        return true;
    }
    bool Write(const char* data, std::size_t len) {
        while (len > 0) {
            ssize_t n = write(fd_, data, len);
            if (n < 0) return false;
            data += n;
            len -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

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
    std::size_t size = static_cast<std::size_t>(len) < sizeof line ? static_cast<std::size_t>(len) : sizeof line - 1;
    if (line[size - 1] != '\n') line[size - 1] = '\n';

    std::lock_guard<std::mutex> lock(g_logMutex);
    LogFile file(LogFilePath());
    return file.Usable() && file.Write(line, size);
}

bool WriteLog(const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = WriteLogLine(tag, format, args);
    va_end(args);
    return ok;
}

}  // namespace qxaux
