// SO_PEERCRED policy for the token server's connection, and the report of a
// socket name held by another user's process.
#include "PeerCheck.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "DayLog.h"
#include "socket_ctrl.h"

namespace qxkapi {

bool IsTrustedServerPeer(const CSocketCtrl& socket, ServerPeer* peer)
{
    pid_t pid = 0;
    uid_t uid = 0;
    if (!socket.GetPeerCred(&pid, &uid))
        return false;
    if (peer) {
        peer->pid = pid;
        peer->uid = uid;
    }
    return uid == 0 || uid == geteuid();
}

namespace {

// The user's name for the message ("" when the user has none).
std::string UserNameOf(uid_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> text(4096);
    if (getpwuid_r(uid, &entry, text.data(), text.size(), &found) != 0 || found == nullptr || !found->pw_name)
        return std::string();
    return found->pw_name;
}

// Whether `holder` is new since the last report (a holder that stays is
// reported once, not at every call).
bool FirstReportOf(pid_t holder)
{
    static std::mutex lock;
    static pid_t lastReported = -1;
    std::lock_guard<std::mutex> guard(lock);
    if (holder == lastReported)
        return false;
    lastReported = holder;
    return true;
}

}  // namespace

void ReportForeignHolder(const ServerPeer& holder)
{
    if (!FirstReportOf(holder.pid))
        return;
    const std::string name = UserNameOf(holder.uid);
    const std::string user = std::to_string(holder.uid) + (name.empty() ? std::string() : " (" + name + ")");
    char message[1024];
    std::snprintf(message, sizeof message,
                  "libqxkapi: the token server's socket name @%s is held by process %ld of user %s, which is "
                  "neither root nor this program's user (uid %u): nothing is sent to it and the token server "
                  "counts as not found. End that process (kill %ld) and start the token server as root: "
                  "systemctl restart qxtokenserver.service",
                  Socket_Name_Server, static_cast<long>(holder.pid), user.c_str(), static_cast<unsigned>(geteuid()),
                  static_cast<long>(holder.pid));
    std::fprintf(stderr, "%s\n", message);
    WriteDayLog(message);
}

}  // namespace qxkapi
