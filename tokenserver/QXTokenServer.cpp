// Entry of the token server daemon.
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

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
void SetSocketNameFromExecutable()
{
    char path[4096];
    memset(path, 0, sizeof path);
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0)
        n = 0;
    path[n] = '\0';
    const char* slash = strrchr(path, '/');
    const std::string name = std::string(slash ? slash + 1 : path) + ".socket";
    SetSocketName(name.c_str());  // bounded; an over-long name fails at bind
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

    if (argc > 1) {
        if (strcmp(argv[1], "-v") == 0) {
            printf("1.0\n");
            return 0;
        }
        if (strcmp(argv[1], "-l") == 0)
            ServerLog().Configure(true, true);
        else if (strcmp(argv[1], "-d") == 0)
            ServerLog().Configure(true, false);
    }

    SetSocketNameFromExecutable();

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
