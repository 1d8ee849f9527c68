// Locating and starting the prompt service.
#include "service_starter.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace qxui {
namespace {

constexpr char kConfigName[] = "QXUIConf.ini";
constexpr char kRootConfig[] = "/QXUIConf.ini";
constexpr char kServiceName[] = "Promptor";
// Only this much of the configuration is read, so a VELAPATH line lying beyond the first 64 KiB is
// not found.
constexpr size_t kMaxConfigSize = 64 * 1024;

std::string Trim(const std::string& s) {
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    // An empty or all-blank string has no first character to keep, and substr would throw on npos.
    // Otherwise " a b " gives b = 1 and e = 3, hence "a b".
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

bool FileExists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string ServiceLocator::ConfigPath(const std::string& libraryDir) {
    // The root file wins outright: once it exists, the one beside the library is not consulted,
    // even if the root file names no usable path.
    if (FileExists(kRootConfig)) return kRootConfig;
    if (libraryDir.empty()) return "";
    std::string dir = libraryDir;
    if (dir.back() != '/') dir += '/';
    // "/x/lib" becomes "/x/lib/../bin/QXUIConf.ini". Existence is not checked here;
    // ProgramFromConfig returns empty when the file cannot be opened.
    return dir + "../bin/" + kConfigName;
}

std::string ServiceLocator::VelaPathFromIni(const std::string& iniText) {
    std::istringstream in(iniText);
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        // A lone "[" fails the second test, so a matching line has at least two characters and
        // size() - 2 cannot wrap.
        if (line.front() == '[' && line.back() == ']') {
            section = Trim(line.substr(1, line.size() - 2));
            continue;
        }
        if (!section.empty() && section != "General") continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || Trim(line.substr(0, eq)) != "VELAPATH") continue;
        std::string value = Trim(line.substr(eq + 1));
        // The size test matters for a value that is a single quote character, which is both front
        // and back and would make size() - 2 wrap.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // The first VELAPATH found decides, even when its value is empty.
        return value;
    }
    return "";
}

std::string ServiceLocator::ProgramFromConfig(const std::string& configPath) {
    if (configPath.empty()) return "";
    std::ifstream file(configPath, std::ios::binary);
    if (!file) return "";
    std::string text(kMaxConfigSize, '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer makes read() report failure, so the byte count, not the
    // stream state, tells how much text is real.
    text.resize(static_cast<size_t>(file.gcount()));
    std::string libraryDir = VelaPathFromIni(text);
    // A relative path would depend on the caller's working directory, so it is refused.
    if (libraryDir.empty() || libraryDir[0] != '/') return "";
    if (libraryDir.back() != '/') libraryDir += '/';
    return libraryDir + "../bin/" + kServiceName;
}

std::string ServiceLocator::OwnDirectory() {
    Dl_info info{};
    // Looking up the address of a function in this library yields the file this code was loaded
    // from, not the main program.
    if (dladdr(reinterpret_cast<void*>(&ServiceLocator::OwnDirectory), &info) == 0 || !info.dli_fname) return "";
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash + 1);
}

bool ServiceStarter::IsTrustedProgram(const std::string& program) {
    if (program.empty() || program[0] != '/') return false;
    struct stat st{};
    if (stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Mode 0755 passes, 0775 does not, because its group write bit is set.
    if ((st.st_mode & S_IXUSR) == 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    return st.st_uid == 0 || st.st_uid == geteuid();
}

StartedService::~StartedService() {
    if (watch_ >= 0) close(watch_);
}

bool StartedService::EndedWithin(int ms) const {
    // Without a pipe there is nothing to watch, so the answer comes at once instead of after ms.
    if (watch_ < 0) return false;
    for (;;) {
        pollfd p{watch_, POLLIN, 0};
        const int n = poll(&p, 1, ms);
        if (n > 0) return true;  // end of file (nothing is ever written) or an error
        if (n == 0 || errno != EINTR) return false;
    }
}

bool ServiceStarter::Launch(const std::string& program, StartedService* started) {
    if (!IsTrustedProgram(program)) return false;
    // Everything the children need is prepared before fork: after it only
    // async-signal-safe calls are made (the caller may be multi-threaded).
    const char* path = program.c_str();
    char* const argv[] = {const_cast<char*>(path), nullptr};
    sigset_t none;
    sigemptyset(&none);
    int watch[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of programs that other threads of the caller start
    // meanwhile.
    if (started && pipe2(watch, O_CLOEXEC) != 0) return false;

    const pid_t child = fork();
    if (child < 0) {
        if (started) {
            close(watch[0]);
            close(watch[1]);
        }
        return false;
    }
    if (child == 0) {
        // Intermediate child: leave the caller's session, start the service and
        // exit at once, so that the service is nobody's child in the caller.
        setsid();
        const pid_t service = fork();
        // The exit status carries the second fork's outcome to waitpid below. _exit skips the exit
        // handlers and stream buffers copied from the caller.
        if (service != 0) _exit(service < 0 ? 1 : 0);
        // A blocked signal mask and ignored signals survive exec, so the service would otherwise
        // inherit the caller's settings.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);
        sigaction(SIGCHLD, &dfl, nullptr);
        if (chdir("/") != 0) _exit(127);
        // The watch pipe's write end, above the standard streams and open across exec.
        const int keep = started ? fcntl(watch[1], F_DUPFD, 3) : -1;
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        if (keep >= 0) dup2(keep, 3);
        // This closes the pipe's original ends, the extra duplicate and the caller's other files.
        // With keep = 7, the copy at 3 stays and 7 is closed.
        close_range(keep >= 0 ? 4 : 3, ~0U, 0);
        execv(path, argv);
        _exit(127);
    }
    if (started) {
        // While the caller held a write end, the read end could not reach end of file.
        close(watch[1]);
        if (started->watch_ >= 0) close(started->watch_);
        started->watch_ = watch[0];
    }
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    // ECHILD: the caller ignores SIGCHLD, so the child's status is gone.
    if (waited < 0) return errno == ECHILD;
    // Success means that the second fork worked. A failed exec is not seen here; it shows as an
    // early end of file on the watch pipe.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ServiceStarter::Start(const std::string& programOverride, StartedService* started) {
    std::string program = programOverride;
    if (program.empty()) program = ServiceLocator::ProgramFromConfig(ServiceLocator::ConfigPath(ServiceLocator::OwnDirectory()));
    if (program.empty()) return false;
    return Launch(program, started);
}

}  // namespace qxui
