// The prompt service's socket: its abstract address and the peer policy that
// both ends apply before the first byte.
#ifndef PROMPTOR_PROMPT_SOCKET_H
#define PROMPTOR_PROMPT_SOCKET_H

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace qxprompt {

// The service listens on an abstract Unix stream socket: one NUL byte, then
// the name, no trailing NUL. Each user has a service of their own, so the name
// is the program's name ("Promptor"), a dot and the numeric effective user ID:
// one user's service neither blocks nor answers for another's.
inline constexpr char kSocketName[] = "Promptor";
inline constexpr size_t kMaxSocketName = 106;

inline std::string UserSocketName(const std::string& program, uid_t uid) {
    return program + "." + std::to_string(uid);
}

// The name under which this process's user reaches the installed service.
inline std::string DefaultSocketName() { return UserSocketName(kSocketName, geteuid()); }

// Fills an abstract-namespace address for `name`; false when the name is empty
// or longer than kMaxSocketName.
inline bool MakePromptAddress(const char* name, sockaddr_un* addr, socklen_t* len) {
    const size_t n = name ? std::strlen(name) : 0;
    if (n == 0 || n > kMaxSocketName) return false;
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    addr->sun_path[0] = '\0';
    std::memcpy(addr->sun_path + 1, name, n);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return true;
}

// ---- peer policy -----------------------------------------------------------------

// Both ends talk only to a peer that runs as their own effective user or as
// root: another user's process would otherwise send requests to our dialogs, or
// answer with PINs of its choosing. Checked before the first byte is read or sent.
inline bool PeerIsTrusted(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return false;
    return cred.uid == geteuid() || cred.uid == 0;
}

}  // namespace qxprompt

#endif  // PROMPTOR_PROMPT_SOCKET_H
