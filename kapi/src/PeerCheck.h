// Who serves the socket: the token server must run as root or as this
// process's own user, so that a squatter on the socket name gets nothing.
#pragma once

#include <sys/types.h>

class CSocketCtrl;

namespace qxkapi {

// The process at the other end of a connected socket (SO_PEERCRED).
struct ServerPeer {
    pid_t pid = 0;    // 0 when the kernel cannot name it in this namespace
    uid_t uid = 0;
};

// True when the peer of the connected socket runs with user ID 0 or with
// this process's effective user ID; *peer receives who it is (when the
// kernel could tell).
bool IsTrustedServerPeer(const CSocketCtrl& socket, ServerPeer* peer = nullptr);

// Tells the user, on standard error and in the day log, that `holder`, a
// process of another user, holds the token server's socket name, and what
// to do; once for each holding process.
void ReportForeignHolder(const ServerPeer& holder);

}  // namespace qxkapi
