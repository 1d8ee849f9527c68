// SafeLogFile.cpp - the one way a log file in a shared folder is opened.
#include "SafeLogFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {

int OpenSafeLogFile(const char* path) noexcept
{
    if (!path || !*path)
        return -1;
    // O_NOFOLLOW: a symbolic link in the last component fails the open;
    // O_NONBLOCK: a planted FIFO without reader fails instead of blocking.
    int fd;
    do {
        fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        return -1;
    }
    // A file left by an earlier run with a wider mode becomes private too.
    if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
        close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

SafeLogFile::~SafeLogFile()
{
    Close();
}

bool SafeLogFile::Open(const char* path) noexcept
{
    Close();
    m_fd = OpenSafeLogFile(path);
    return m_fd >= 0;
}

void SafeLogFile::Close() noexcept
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

bool SafeLogFile::Append(const char* data, std::size_t len) noexcept
{
    if (m_fd < 0)
        return false;
    while (len > 0) {
        const ssize_t n = write(m_fd, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

bool SafeLogFile::TruncateAbove(long long maxSize) noexcept
{
    if (m_fd < 0)
        return false;
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        return false;
    return st.st_size <= maxSize || ftruncate(m_fd, 0) == 0;
}

}  // namespace qx
