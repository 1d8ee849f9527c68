// LogFolder.h - the shared log folders and day files in /tmp.
//
// The folders are world-writable (every user's processes log there) with the
// sticky bit, and nothing here follows a symbolic link: each folder and file
// is opened with O_NOFOLLOW first and then handled through its descriptor,
// so a link planted in /tmp can neither redirect a mode change nor a removal.
#ifndef QXLOG_LOG_FOLDER_H
#define QXLOG_LOG_FOLDER_H

#include <ctime>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace qxlog {

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

extern const char kLogParentFolder[]; // "/tmp"
extern const char kLogRootName[];     // "~QXLOG"
extern const char kLogFolderName[];   // "Quillonix CSP v5.1 NKLB"
extern const char kLogFolderPath[];   // "/tmp/~QXLOG/Quillonix CSP v5.1 NKLB"

const mode_t kSharedFolderMode = 01777;
const mode_t kDayFileMode = 0777;
const off_t kDayFileSizeCap = 314572800;    // 300 MiB; a file of exactly this size stays
const double kDayFileMaxAgeSeconds = 432000; // 5 days since the last status change

// Opens the folder `name` below `parentFd`, creating it when absent; a folder
// created here gets kSharedFolderMode whatever the umask. Invalid when the
// name is a symbolic link or anything but a folder, or cannot be created.
UniqueFd OpenSharedFolder(int parentFd, const char* name);

// Opens /tmp/~QXLOG/Quillonix CSP v5.1 NKLB, creating what is absent. When
// both folders exist and no link lies on the path, this is one system call
// (openat2 refusing every symbolic link); otherwise the folders are walked
// one by one with OpenSharedFolder.
UniqueFd OpenLogFolder();

using StatAtFunction = std::function<int(int folderFd, const char* name, struct stat* status)>;

// fstatat without following a link.
int StatEntryNoFollow(int folderFd, const char* name, struct stat* status);

// The status of one name as the purge read it: `seen` when the purge met an
// entry of that name, read its status and left it in place.
struct WatchedEntry {
    std::string name;
    bool seen = false;
    struct stat status {};
};

// Removes the entries whose name contains ".txt" and whose status changed
// more than kDayFileMaxAgeSeconds before `now`, in directory order; the first
// entry whose status cannot be read ends the purge. The listing is read
// straight from `folderFd` from its current position on, so the descriptor
// must be freshly opened (as OpenLogFolder gives it); it is left at the end.
// `watched` (optional) receives what the purge read of one name.
void PurgeOldDayFiles(int folderFd, time_t now, WatchedEntry* watched = nullptr,
                      const StatAtFunction& statAt = StatEntryNoFollow);

// Opens the day file `name` for appending, creating it when absent, and gives
// it kDayFileMode (a file that has it already is left alone). A file above
// kDayFileSizeCap is removed and started anew. Invalid when the name is a
// link or not a regular file, or on failure. `known` (optional) is the
// status of `name` read a moment ago in the same call (the purge's); when it
// shows a regular file it stands for the opened file's status.
UniqueFd OpenDayFile(int folderFd, const std::string& name, const struct stat* known = nullptr);

// Writes all of `data`; false on failure.
bool WriteAll(int fd, const std::string& data);

} // namespace qxlog

#endif
