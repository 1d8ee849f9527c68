// LogFolder.cpp - folders, purge and size cap of the day files, handled
// through descriptors and never through a symbolic link.
//
// Every log line runs through here, so each step uses the fewest system
// calls: the folder is opened in one call, its listing is read straight into
// a buffer on the stack (no DIR stream, which would duplicate, check and
// rewind the descriptor), and the day file's status, which the purge has
// just read, gives its type, mode and size without a second look.
#include "LogFolder.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qxlog {

const char kLogParentFolder[] = "/tmp";
const char kLogRootName[] = "~QXLOG";
const char kLogFolderName[] = "Quillonix CSP v5.1 NKLB";
const char kLogFolderPath[] = "/tmp/~QXLOG/Quillonix CSP v5.1 NKLB";

namespace {

const int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK keeps a FIFO planted under the day file's name from blocking the
// open; it changes nothing for a regular file.
const int kDayFileOpenFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// Bounds the retries when other processes remove or create the day file
// between our steps; a file that cannot be capped is never looped on.
const int kDayFileOpenAttempts = 4;

// Room for the listing of one getdents64 call; the folder normally holds a
// handful of day files, which one call reads whole.
const size_t kListingBufferSize = 4096;

// Set once the kernel (or a system-call filter) has answered that it has no
// openat2: every later call walks at once.
std::atomic<bool> g_noOpenat2{false};

// The folder in one call, or invalid when a folder is missing, a symbolic
// link lies anywhere on the path (/tmp included) or the kernel lacks openat2.
UniqueFd OpenLogFolderAtOnce()
{
    if (g_noOpenat2.load(std::memory_order_relaxed))
        return UniqueFd();
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd;
    do {
        fd = syscall(SYS_openat2, AT_FDCWD, kLogFolderPath, &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ENOSYS)
        g_noOpenat2.store(true, std::memory_order_relaxed);
    return UniqueFd(fd >= 0 ? static_cast<int>(fd) : -1);
}

// Walks /tmp, ~QXLOG and the day-file folder one by one, creating what is
// absent; /tmp itself may be a link, the two folders may not.
UniqueFd WalkToLogFolder()
{
    UniqueFd parent(open(kLogParentFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        return UniqueFd();
    UniqueFd root = OpenSharedFolder(parent.get(), kLogRootName);
    if (!root)
        return UniqueFd();
    return OpenSharedFolder(root.get(), kLogFolderName);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release()
{
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = fd;
}

UniqueFd OpenSharedFolder(int parentFd, const char* name)
{
    UniqueFd folder(openat(parentFd, name, kFolderOpenFlags));
    if (folder || errno != ENOENT)
        return folder;
    // mkdirat never follows a link in the last component.
    bool created = mkdirat(parentFd, name, 0777) == 0;
    if (!created && errno != EEXIST)
        return UniqueFd();
    folder.reset(openat(parentFd, name, kFolderOpenFlags));
    if (folder && created)
        fchmod(folder.get(), kSharedFolderMode);
    return folder;
}

UniqueFd OpenLogFolder()
{
    UniqueFd folder = OpenLogFolderAtOnce();
    return folder ? std::move(folder) : WalkToLogFolder();
}

int StatEntryNoFollow(int folderFd, const char* name, struct stat* status)
{
    return fstatat(folderFd, name, status, AT_SYMLINK_NOFOLLOW);
}

void PurgeOldDayFiles(int folderFd, time_t now, WatchedEntry* watched, const StatAtFunction& statAt)
{
    alignas(struct dirent64) char listing[kListingBufferSize];
    for (;;) {
        const ssize_t filled = getdents64(folderFd, listing, sizeof listing);
        if (filled <= 0)
            return; // the end of the folder, or it cannot be read
        for (size_t at = 0; at < static_cast<size_t>(filled);) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(listing + at);
            if (entry->d_reclen == 0 || at + entry->d_reclen > static_cast<size_t>(filled))
                return;
            at += entry->d_reclen;
            if (std::strstr(entry->d_name, ".txt") == nullptr)
                continue;
            struct stat status {};
            if (statAt(folderFd, entry->d_name, &status) != 0)
                return;
            if (difftime(now, status.st_ctime) > kDayFileMaxAgeSeconds) {
                unlinkat(folderFd, entry->d_name, 0); // removes a link itself, never its target
            } else if (watched != nullptr && watched->name == entry->d_name) {
                watched->seen = true;
                watched->status = status;
            }
        }
    }
}

UniqueFd OpenDayFile(int folderFd, const std::string& name, const struct stat* known)
{
    for (int attempt = 0; attempt < kDayFileOpenAttempts; ++attempt) {
        // Opening an existing file without O_CREAT first also works where the
        // kernel refuses O_CREAT on another user's file in a sticky folder.
        UniqueFd file(openat(folderFd, name.c_str(), kDayFileOpenFlags));
        if (!file && errno == ENOENT) {
            file.reset(openat(folderFd, name.c_str(), kDayFileOpenFlags | O_CREAT | O_EXCL, kDayFileMode));
            if (!file && errno == EEXIST)
                continue; // another process created it meanwhile
            if (file)
                fchmod(file.get(), kDayFileMode); // a new, empty file of ours; the umask narrowed its mode
            return file;
        }
        if (!file)
            return UniqueFd();

        // The type, the mode and the size (the position of the end, where
        // O_APPEND writes): from the status read a moment ago, or from the
        // opened file. Should another process have swapped the entry since,
        // the open's own guards still hold: no link is followed, and a FIFO
        // opens only with a reader and never blocks a write (O_NONBLOCK).
        struct stat opened {};
        if (attempt == 0 && known != nullptr && S_ISREG(known->st_mode))
            opened = *known;
        else if (fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
            return UniqueFd();
        if ((opened.st_mode & 07777) != kDayFileMode)
            fchmod(file.get(), kDayFileMode); // fails harmlessly on another user's file
        if (opened.st_size <= kDayFileSizeCap)
            return file;

        file.reset();
        struct stat named {};
        if (fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, opened) &&
            unlinkat(folderFd, name.c_str(), 0) != 0)
            return UniqueFd(); // over the cap and not removable: write nothing
    }
    return UniqueFd();
}

bool WriteAll(int fd, const std::string& data)
{
    const char* next = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t written = write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace qxlog
