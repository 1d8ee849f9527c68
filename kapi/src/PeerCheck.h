// Who serves the socket: the token server must run as root or as this
// process's own user, so that a squatter on the socket name gets nothing.
#pragma once

#include <sys/types.h>

class CSocketCtrl;

namespace qxkapi {

// True when the peer of the connected socket runs with user ID 0 or with
// this process's effective user ID (SO_PEERCRED); *serverPid receives the
// peer's process ID (0 when the kernel cannot name it in this namespace).
bool IsTrustedServerPeer(const CSocketCtrl& socket, pid_t* serverPid = nullptr);

}  // namespace qxkapi
