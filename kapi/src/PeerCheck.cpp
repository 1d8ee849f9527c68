// SO_PEERCRED policy for the token server's connection.
#include "PeerCheck.h"

#include <unistd.h>

#include "socket_ctrl.h"

namespace qxkapi {

bool IsTrustedServerPeer(const CSocketCtrl& socket, pid_t* serverPid)
{
    pid_t pid = 0;
    uid_t uid = 0;
    if (!socket.GetPeerCred(&pid, &uid))
        return false;
    if (serverPid)
        *serverPid = pid;
    return uid == 0 || uid == geteuid();
}

}  // namespace qxkapi
