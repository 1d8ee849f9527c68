// ServerLink.cpp - connect attempts, the start script and the pause between
// tries while the token server is away, paced by the library's pacer.
#include "ServerLink.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Pacing.h"
#include "socket_ctrl.h"

namespace qxkapi {

namespace {

using std::chrono::milliseconds;

constexpr auto kAfterStartScript = milliseconds(10);
constexpr auto kBetweenAttempts = milliseconds(100);
constexpr int kAttemptsAfterStart = 9;
// A server that holds its name but does not listen yet is starting (it
// takes the name first, then lists the readers): it is waited for up to
// this much longer, as long as it holds the name.
constexpr auto kLongestStart = milliseconds(5000);
constexpr auto kFirstPause = milliseconds(1000);
constexpr auto kLongestPause = milliseconds(32000);
// How long a caller waits for another thread's try (which takes under a
// second) before it gives up on it.
constexpr auto kLongestWaitForTry = std::chrono::seconds(3);

// The process's view of the token server's reachability.
class COutage {
public:
    // The server answered: an outage, if any, is over.
    void Reached()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_down = false;
        m_reported = false;
        m_pause = milliseconds(0);
    }

    // Whether this caller is to run a try now. A caller that meets another
    // thread's try waits for its end and answers false.
    bool BeginTry()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (IsTrying()) {
            m_tryEnded.wait_for(guard, kLongestWaitForTry, [this] { return !IsTrying(); });
            return false;
        }
        if (m_down && Pacer().Now() < m_nextTry)
            return false;
        m_tryingPid = getpid();
        return true;
    }

    // The try found no server: the next one waits longer. True when this
    // outage has not been reported yet.
    bool TryFailed()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pause = m_down ? std::min(m_pause * 2, kLongestPause) : kFirstPause;
        m_down = true;
        m_nextTry = Pacer().Now() + m_pause;
        const bool report = !m_reported;
        m_reported = true;
        return report;
    }

    void EndTry()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_tryingPid = 0;
        }
        m_tryEnded.notify_all();
    }

private:
    // A try recorded by another process (the parent of a forked child) is
    // not running here.
    bool IsTrying() const { return m_tryingPid != 0 && m_tryingPid == getpid(); }

    std::mutex m_lock;
    std::condition_variable m_tryEnded;
    pid_t m_tryingPid = 0;
    bool m_down = false;
    bool m_reported = false;
    milliseconds m_pause{0};
    PaceClock::time_point m_nextTry;
};

COutage& Outage()
{
    static COutage outage;
    return outage;
}

// Ends the try on every way out.
class CTryTurn {
public:
    CTryTurn() = default;
    ~CTryTurn() { Outage().EndTry(); }
    CTryTurn(const CTryTurn&) = delete;
    CTryTurn& operator=(const CTryTurn&) = delete;
};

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

// What a command-line user sees, once per outage, when no token server
// answers: what is missing, how to start it, where to read on.
void ReportServerUnreachable(const std::string& startScript)
{
    const std::string tried = startScript.empty()
        ? std::string("no start script to run (QX_TOKENSERVER_START_SCRIPT names none that may run)")
        : "could not start it with " + startScript;
    std::fprintf(stderr,
                 "libqxkapi: cannot reach the token server (@%s) and %s: start it "
                 "(systemctl start qxtokenserver.service) or set QX_TOKENSERVER_START_SCRIPT to the "
                 "absolute path of its start script (in a build tree: build/bin/qxtokenserver.sh); "
                 "see kapi/README.md. Calls answer at once until the next try (after 1 s, then "
                 "longer pauses up to 32 s); this is said once while the server stays away\n",
                 Socket_Name_Server, tried.c_str());
}

// Whether a process of this network namespace has bound the socket name
// without listening on it yet (/proc/net/unix: the path "@name", and the
// flags without __SO_ACCEPTCON).
bool NameBoundNotListening()
{
    constexpr unsigned long kListening = 0x10000;
    std::ifstream table("/proc/self/net/unix");
    const std::string wanted = std::string("@") + Socket_Name_Server;
    std::string line;
    std::getline(table, line);   // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, refs, protocol, flags, type, state, inode, path;
        if (!(fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> path) || path != wanted)
            continue;
        if ((std::strtoul(flags.c_str(), nullptr, 16) & kListening) == 0)
            return true;
    }
    return false;
}

// One try: the start script, then connects for under a second; longer only
// while a server that holds the name is still starting.
bool TryToStartServer(CSocketCtrl& socket, const sockaddr_un& addr, unsigned int len, const std::string& startScript)
{
    if (!startScript.empty())
        RunStartScript(startScript.c_str());
    CPacer& pacer = Pacer();
    pacer.Sleep(kAfterStartScript);
    for (int attempt = 0; attempt < kAttemptsAfterStart; ++attempt) {
        if (TryConnect(socket, addr, len))
            return true;
        pacer.Sleep(kBetweenAttempts);
    }
    for (auto waited = milliseconds(0); waited < kLongestStart && NameBoundNotListening();
         waited += kBetweenAttempts) {
        if (TryConnect(socket, addr, len))
            return true;
        pacer.Sleep(kBetweenAttempts);
    }
    return TryConnect(socket, addr, len);
}

}  // namespace

bool LinkToServer(CSocketCtrl& socket, const std::string& startScript)
{
    sockaddr_un addr;
    unsigned int len = 0;
    if (!makeAddr(&addr, &len))
        return false;
    COutage& outage = Outage();
    if (TryConnect(socket, addr, len)) {
        outage.Reached();
        return true;
    }
    if (!outage.BeginTry()) {
        // Between tries, or after another thread's try: one more look.
        if (!TryConnect(socket, addr, len))
            return false;
        outage.Reached();
        return true;
    }
    CTryTurn turn;
    if (TryToStartServer(socket, addr, len, startScript)) {
        outage.Reached();
        return true;
    }
    if (outage.TryFailed())
        ReportServerUnreachable(startScript);
    return false;
}

}  // namespace qxkapi
