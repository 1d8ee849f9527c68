// ServerLink.cpp - connect attempts paced by the library's pacer.
#include "ServerLink.h"

#include <cstdio>

#include <sys/socket.h>
#include <sys/un.h>

#include "Pacing.h"
#include "socket_ctrl.h"

namespace qxkapi {

namespace {

constexpr auto kAfterStartScript = std::chrono::milliseconds(10);
constexpr auto kBetweenAttempts = std::chrono::milliseconds(300);
constexpr int kAttemptsAfterStart = 20;

bool TryConnect(CSocketCtrl& socket, const sockaddr_un& addr, unsigned int len)
{
    int fd = -1;
    if (!socket.CreateSocket(&fd))
        return false;
    socket.Attach(fd);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0)
        return true;
    socket.Close();
    return false;
}

// What a command-line user sees when no token server answers: what is
// missing, how to start it, where to read on.
void ReportServerUnreachable(const std::string& startScript)
{
    const std::string tried = startScript.empty()
        ? std::string("no start script to run (QX_TOKENSERVER_START_SCRIPT names none that may run)")
        : "could not start it with " + startScript;
    std::fprintf(stderr,
                 "libqxkapi: cannot reach the token server (@%s) and %s: start it "
                 "(systemctl start qxtokenserver.service) or set QX_TOKENSERVER_START_SCRIPT to the "
                 "absolute path of its start script (in a build tree: build/bin/qxtokenserver.sh); "
                 "see kapi/README.md\n",
                 Socket_Name_Server, tried.c_str());
}

}  // namespace

bool LinkToServer(CSocketCtrl& socket, const std::string& startScript)
{
    sockaddr_un addr;
    unsigned int len = 0;
    if (!makeAddr(&addr, &len))
        return false;
    if (TryConnect(socket, addr, len))
        return true;

    if (!startScript.empty())
        RunStartScript(startScript.c_str());
    CPacer& pacer = Pacer();
    pacer.Sleep(kAfterStartScript);
    for (int attempt = 0; attempt < kAttemptsAfterStart; ++attempt) {
        if (TryConnect(socket, addr, len))
            return true;
        pacer.Sleep(kBetweenAttempts);
    }
    ReportServerUnreachable(startScript);
    return false;
}

}  // namespace qxkapi
