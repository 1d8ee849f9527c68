// SafeLogFile.h - opening a log file that lies in a folder other users can
// write to (/tmp): no symbolic link is followed, a new file gets mode 0600,
// and the file is used only when it is a regular file of the calling user
// with a single link, so a planted link or file never redirects the lines.
// Target qx_safe_log (static); every program and library that keeps a log
// file of its own opens it here.
#ifndef QX_SAFE_LOG_FILE_H
#define QX_SAFE_LOG_FILE_H

#include <cstddef>

namespace qx {

// Opens path for appending (created 0600 when absent) with the checks above.
// Returns the descriptor (close-on-exec), or -1 when the path is a link, is
// not a regular file, belongs to another user, has further hard links, or
// cannot be opened.
int OpenSafeLogFile(const char* path) noexcept;

// A log file descriptor that is closed with its owner.
class SafeLogFile {
public:
    SafeLogFile() noexcept = default;
    explicit SafeLogFile(const char* path) noexcept : m_fd(OpenSafeLogFile(path)) {}
    ~SafeLogFile();
    SafeLogFile(const SafeLogFile&) = delete;
    SafeLogFile& operator=(const SafeLogFile&) = delete;

    // Closes what is open and opens path; true when usable.
    bool Open(const char* path) noexcept;
    void Close() noexcept;
    bool IsOpen() const noexcept { return m_fd >= 0; }
    int Fd() const noexcept { return m_fd; }

    // Writes all of len bytes (one write where the system allows it).
    bool Append(const char* data, std::size_t len) noexcept;
    // Empties the file when it holds more than maxSize bytes.
    bool TruncateAbove(long long maxSize) noexcept;

private:
    int m_fd = -1;
};

}  // namespace qx

#endif  // QX_SAFE_LOG_FILE_H
