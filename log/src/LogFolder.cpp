// LogFolder.cpp - folders, purge and size cap of the day files, handled
// through descriptors and never through a symbolic link.
#include "LogFolder.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace qxlog {

const char kLogParentFolder[] = "/tmp";
const char kLogRootName[] = "~QXLOG";
const char kLogFolderName[] = "Quillonix CSP v5.1 NKLB";

namespace {

const int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK keeps a FIFO planted under the day file's name from blocking the
// open; it changes nothing for a regular file.
const int kDayFileOpenFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// Bounds the retries when other processes remove or create the day file
// between our steps; a file that cannot be capped is never looped on.
const int kDayFileOpenAttempts = 4;

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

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
    UniqueFd parent(open(kLogParentFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        return UniqueFd();
    UniqueFd root = OpenSharedFolder(parent.get(), kLogRootName);
    if (!root)
        return UniqueFd();
    return OpenSharedFolder(root.get(), kLogFolderName);
}

int StatEntryNoFollow(int folderFd, const char* name, struct stat* status)
{
    return fstatat(folderFd, name, status, AT_SYMLINK_NOFOLLOW);
}

void PurgeOldDayFiles(int folderFd, time_t now, const StatAtFunction& statAt)
{
    int listingFd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (listingFd < 0)
        return;
    std::unique_ptr<DIR, DirCloser> listing(fdopendir(listingFd));
    if (!listing) {
        close(listingFd);
        return;
    }
    rewinddir(listing.get());
    while (const struct dirent* entry = readdir(listing.get())) {
        if (std::strstr(entry->d_name, ".txt") == nullptr)
            continue;
        struct stat status {};
        if (statAt(folderFd, entry->d_name, &status) != 0)
            break;
        if (difftime(now, status.st_ctime) > kDayFileMaxAgeSeconds)
            unlinkat(folderFd, entry->d_name, 0); // removes a link itself, never its target
    }
}

UniqueFd OpenDayFile(int folderFd, const std::string& name)
{
    for (int attempt = 0; attempt < kDayFileOpenAttempts; ++attempt) {
        // Opening an existing file without O_CREAT first also works where the
        // kernel refuses O_CREAT on another user's file in a sticky folder.
        UniqueFd file(openat(folderFd, name.c_str(), kDayFileOpenFlags));
        if (!file && errno == ENOENT) {
            file.reset(openat(folderFd, name.c_str(), kDayFileOpenFlags | O_CREAT | O_EXCL, kDayFileMode));
            if (!file && errno == EEXIST)
                continue; // another process created it meanwhile
        }
        if (!file)
            return UniqueFd();

        struct stat opened {};
        if (fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
            return UniqueFd();
        fchmod(file.get(), kDayFileMode); // fails harmlessly on another user's file
        off_t size = lseek(file.get(), 0, SEEK_END);
        if (size < 0)
            return UniqueFd();
        if (size <= kDayFileSizeCap)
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
