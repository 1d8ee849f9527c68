// Entry of the token server daemon.
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QXKServer.h"
#include "socket_ctrl.h"

CQXKServer QXKS;

namespace {

// The socket is named after the program file: "<file name>.socket".
// Returns the file name.
std::string SetSocketNameFromExecutable()
{
    char path[4096];
    memset(path, 0, sizeof path);
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0)
        n = 0;
    path[n] = '\0';
    const char* slash = strrchr(path, '/');
    const std::string program = slash ? slash + 1 : path;
    SetSocketName((program + ".socket").c_str());  // bounded; an over-long name fails at bind
    return program;
}

void PrintUsage(const char* program)
{
    printf("usage: %s [-l | -d | -v | --help]\n"
           "The token server: owns the PC/SC readers whose names begin with \"QXTokenServerV5\",\n"
           "gives each key a token ID and serves the device access library (libqxkapi) over\n"
           "the abstract Unix socket \"<program file name>.socket\".\n"
           "  -l      log to /tmp/QXTokenServer.log\n"
           "  -d      log to standard output\n"
           "  -v      print the version and exit\n"
           "  --help  print this text and exit\n"
           "Without a switch it keeps no log. SIGINT, SIGQUIT and SIGTERM end it with\n"
           "status 0. A second server of the same file name stops at once with status 1,\n"
           "before it reaches PC/SC.\n",
           program);
}

// Takes the socket name before anything else is started, so that a second
// server stops before it reaches PC/SC or a key. False with a message on
// standard error when the name cannot be had.
bool TakeSocketName(const std::string& program)
{
    int error = 0;
    if (CSocketCtrl::BindServer(&error))
        return true;
    errno = error;
    perror("call bind() failed!");
    if (error == EADDRINUSE)
        fprintf(stderr,
                "%s: another token server is running (the socket \"%s\" is taken); this one stops.\n",
                program.c_str(), Socket_Name_Server);
    else if (error == ENAMETOOLONG)
        fprintf(stderr, "%s: the socket name \"%s\" is longer than %u characters.\n",
                program.c_str(), Socket_Name_Server, static_cast<unsigned>(TS_SOCKET_NAME_MAX));
    else
        fprintf(stderr, "%s: cannot bind the socket \"%s\": %s\n", program.c_str(),
                Socket_Name_Server, strerror(error));
    return false;
}

// Closes every descriptor above standard error (portable to C libraries
// without closefrom).
void CloseInheritedDescriptors()
{
    std::vector<int> inherited;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            char* end = nullptr;
            const long fd = strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd > 2 && fd != own)
                inherited.push_back(static_cast<int>(fd));
        }
        closedir(dir);
    }
    for (int fd : inherited)
        close(fd);
}

// Waits for the stop signals and ends the process with status 0. Crash
// signals (SIGSEGV, SIGABRT, ...) keep their default action, so a crash
// is never reported as a clean stop.
void* StopSignalThread(void* arg)
{
    sigset_t* set = static_cast<sigset_t*>(arg);
    int sig = 0;
    while (sigwait(set, &sig) != 0) {
    }
    (void)sig;
    fflush(nullptr);
    _exit(0);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    // Started from a client process (start script), the daemon would
    // otherwise keep that process's pipes and sockets open for its whole life.
    CloseInheritedDescriptors();

    const std::string program = SetSocketNameFromExecutable();
    if (argc > 1) {
        if (strcmp(argv[1], "-v") == 0) {
            printf("1.0\n");
            return 0;
        }
        if (strcmp(argv[1], "--help") == 0) {
            PrintUsage(program.c_str());
            return 0;
        }
    }

    if (!TakeSocketName(program))
        return 1;

    if (argc > 1) {
        if (strcmp(argv[1], "-l") == 0)
            ServerLog().Configure(true, true);
        else if (strcmp(argv[1], "-d") == 0)
            ServerLog().Configure(true, false);
    }

    // A write to a vanished client fails with EPIPE instead of ending us.
    signal(SIGPIPE, SIG_IGN);

    // The stop signals are taken by one thread; every other thread blocks them.
    static sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGQUIT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    pthread_t stopThread;
    if (pthread_create(&stopThread, nullptr, StopSignalThread, &stopSignals) != 0)
        return 1;
    pthread_detach(stopThread);

    QXKS.Run();
    fflush(nullptr);
    _exit(0);
}
