// qx_session_container.h - the names of the key containers that hold the key
// pairs of a PKCS#11 session (objects with CKA_TOKEN false). The key makes key
// pairs only inside a container, so a session pair gets one too, under a name
// that says whose it is:
//
//   "~p11s:" PID ":" START ":" SERIAL      (hexadecimal, 40 characters)
//
// PID is the owning process, START its start time (field 22 of
// /proc/PID/stat, in clock ticks since boot), SERIAL a number the process
// counts up. The provider removes such a container when the session objects
// go; the key-model plug-in's clean-up before a key generation removes one
// whose owner no longer runs (a process that died with its session pairs).
// No application's container can take such a name: it is made only here.
#ifndef QX_SESSION_CONTAINER_H
#define QX_SESSION_CONTAINER_H

#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace qx {

constexpr char kSessionContainerPrefix[] = "~p11s:";
constexpr size_t kSessionContainerPrefixLen = sizeof kSessionContainerPrefix - 1;
// The whole name: prefix, 8 + 1 + 16 + 1 + 8 hexadecimal digits and colons.
constexpr size_t kSessionContainerNameLen = kSessionContainerPrefixLen + 8 + 1 + 16 + 1 + 8;

struct SessionContainerOwner {
    uint32_t pid = 0;
    uint64_t start = 0;
};

// The start time of a process (field 22 of /proc/PID/stat); 0 when it does
// not run or cannot be read.
inline uint64_t ProcessStartTime(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    FILE* file = fopen(path, "re");
    if (!file) return 0;
    char line[1024];
    const size_t len = fread(line, 1, sizeof line - 1, file);
    fclose(file);
    line[len] = '\0';
    // The command name (field 2) may hold spaces and parentheses: fields
    // are counted from the last ')'.
    const char* p = strrchr(line, ')');
    if (!p) return 0;
    ++p;
    for (int field = 3; field < 22; ++field) {
        p = strchr(p + 1, ' ');
        if (!p) return 0;
    }
    unsigned long long start = 0;
    if (sscanf(p, " %llu", &start) != 1) return 0;
    return start;
}

// The name of this process's next session container.
inline std::string SessionContainerName(const SessionContainerOwner& owner, uint32_t serial)
{
    char name[kSessionContainerNameLen + 1];
    snprintf(name, sizeof name, "%s%08x:%016llx:%08x", kSessionContainerPrefix, static_cast<unsigned>(owner.pid),
             static_cast<unsigned long long>(owner.start), static_cast<unsigned>(serial));
    return std::string(name);
}

// The owner written in a container name (the name need not end in a NUL
// within `len` bytes); false for a name that is no session container's.
inline bool ParseSessionContainerName(const char* name, size_t len, SessionContainerOwner* owner)
{
    if (!name || len < kSessionContainerNameLen) return false;
    if (memcmp(name, kSessionContainerPrefix, kSessionContainerPrefixLen) != 0) return false;
    if (len > kSessionContainerNameLen && name[kSessionContainerNameLen] != '\0') return false;
    const char* p = name + kSessionContainerPrefixLen;
    uint64_t fields[3] = {0, 0, 0};
    const size_t widths[3] = {8, 16, 8};
    for (int f = 0; f < 3; ++f) {
        for (size_t i = 0; i < widths[f]; ++i, ++p) {
            const char c = *p;
            unsigned digit = 0;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else
                return false;
            fields[f] = fields[f] << 4 | digit;
        }
        if (f < 2 && *p++ != ':') return false;
    }
    owner->pid = static_cast<uint32_t>(fields[0]);
    owner->start = fields[1];
    return true;
}

// Whether the owner still runs: a process of that ID started at that time.
inline bool SessionContainerOwnerRuns(const SessionContainerOwner& owner)
{
    if (owner.pid == 0) return false;
    const uint64_t start = ProcessStartTime(static_cast<pid_t>(owner.pid));
    return start != 0 && start == owner.start;
}

}  // namespace qx

#endif  // QX_SESSION_CONTAINER_H
