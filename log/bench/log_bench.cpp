// log_bench - what one log line costs: microseconds per LogA call and the
// system calls it makes, with one day file in the log folder and with a
// week's worth of them (each ".txt" entry costs the purge one stat).
//
//   qxlog_bench [--lines N] [--library PATH]
//
// The lines go into the real log folder /tmp/~QXLOG/...; log/bench/run_bench.sh
// runs the benchmark with a private /tmp so that the machine's logs stay as
// they are. System calls are counted by tracing a child process (ptrace)
// over a window of N lines; the time is taken in this process, untraced.
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "QXLog.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kFolder[] = "/tmp/~QXLOG/Quillonix CSP v5.1 NKLB";

struct Options {
    long lines = 2000;
    std::string library = QX_LIB_DIR "/libqxlog.so";
};

void Usage(FILE* out, const char* program)
{
    std::fprintf(out,
                 "usage: %s [--lines N] [--library PATH]\n"
                 "  Prints microseconds and system calls per LogA line (N lines, default 2000)\n"
                 "  with one day file in the log folder and with seven. Writes into\n"
                 "  /tmp/~QXLOG; log/bench/run_bench.sh gives it a private /tmp.\n"
                 "  --library PATH  the libqxlog.so to measure (default: the build's)\n",
                 program);
}

// 0: run; 1: --help answered; 2: bad arguments.
int ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout, argv[0]);
            return 1;
        }
        if (arg == "--lines" && i + 1 < argc) {
            options.lines = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--library" && i + 1 < argc) {
            options.library = argv[++i];
        } else {
            Usage(stderr, argv[0]);
            return 2;
        }
    }
    if (options.lines <= 0) {
        Usage(stderr, argv[0]);
        return 2;
    }
    return 0;
}

// A line as the token manager writes one on entry to a token function.
void OneLine(PFN_LogA logA, long i)
{
    static const unsigned char pin[4] = {0x12, 0x34, 0x56, 0x78};
    logA("KeyCore", 0, 0, "Enter QXAsymSign hDev=0x%x,HashAlg=0x%x,pbData=%B,dwDataLen=0x%x", 0x55d0c3a0u,
         static_cast<unsigned>(i), pin, 4u, 4u);
}

double MicrosPerLine(PFN_LogA logA, long lines)
{
    const auto start = Clock::now();
    for (long i = 0; i < lines; ++i)
        OneLine(logA, i);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / double(lines);
}

// System calls of `lines` lines, counted in a traced child: the child stops
// itself around an empty window and around the lines; the difference of the
// two windows is the lines' own share. -1 when tracing is not allowed.
double SystemCallsPerLine(PFN_LogA logA, long lines)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(1);
        OneLine(logA, 0); // warm: first-call work stays out of the windows
        raise(SIGSTOP);   // start
        raise(SIGSTOP);   // empty window ends
        raise(SIGSTOP);   // lines start
        for (long i = 0; i < lines; ++i)
            OneLine(logA, i);
        raise(SIGSTOP); // lines end
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        waitpid(child, &status, 0);
        return -1;
    }
    ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD));
    // Stopped at the first marker; the counts at the following three.
    std::vector<long> atMarker = {0};
    long stops = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0)
            break;
        if (waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status))
            break;
        if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80))
            ++stops; // entry or exit of a system call
        else if (WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP)
            atMarker.push_back(stops);
    }
    waitpid(child, &status, 0);
    if (atMarker.size() < 4)
        return -1;
    const double empty = double(atMarker[1] - atMarker[0]) / 2;
    const double window = double(atMarker[3] - atMarker[2]) / 2;
    return (window - empty) / double(lines);
}

// Day files of the six days before today (status changed now, so the purge
// keeps them); they stand for the week a busy machine keeps.
void AddEarlierDayFiles(int count)
{
    const time_t now = time(nullptr);
    for (int day = 1; day <= count; ++day) {
        const time_t then = now - day * 86400;
        struct tm parts {};
        localtime_r(&then, &parts);
        char path[256];
        std::snprintf(path, sizeof path, "%s/%d-%02d-%02d.txt", kFolder, parts.tm_year + 1900, parts.tm_mon + 1,
                      parts.tm_mday);
        if (FILE* f = std::fopen(path, "a"))
            std::fclose(f);
    }
}

// Entries of the log folder whose name holds ".txt": what the purge stats.
int DayFilesInFolder()
{
    int count = 0;
    if (DIR* dir = opendir(kFolder)) {
        while (const dirent* entry = readdir(dir))
            count += std::strstr(entry->d_name, ".txt") != nullptr;
        closedir(dir);
    }
    return count;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const int parsed = ParseOptions(argc, argv, options))
        return parsed == 1 ? 0 : 2;

    void* library = dlopen(options.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "qxlog_bench: %s\n", dlerror());
        return 1;
    }
    auto logA = reinterpret_cast<PFN_LogA>(dlsym(library, "LogA"));
    if (!logA) {
        std::fprintf(stderr, "qxlog_bench: no LogA in %s\n", options.library.c_str());
        return 1;
    }

    std::printf("one LogA line (%s), %ld lines per figure\n", options.library.c_str(), options.lines);
    std::printf("%-28s %14s %18s\n", "log folder", "us per line", "system calls/line");
    for (const int earlierDayFiles : {0, 6}) {
        OneLine(logA, 0); // creates the folders and today's file
        AddEarlierDayFiles(earlierDayFiles);
        char name[64];
        std::snprintf(name, sizeof name, "%d day file(s)", DayFilesInFolder());
        MicrosPerLine(logA, options.lines / 10 + 1); // warm
        std::vector<double> rounds;
        for (int round = 0; round < 5; ++round)
            rounds.push_back(MicrosPerLine(logA, options.lines));
        std::sort(rounds.begin(), rounds.end());
        const double calls = SystemCallsPerLine(logA, std::min(options.lines, 200L));
        if (calls < 0)
            std::printf("%-28s %14.2f %18s\n", name, rounds[rounds.size() / 2], "(no ptrace)");
        else
            std::printf("%-28s %14.2f %18.1f\n", name, rounds[rounds.size() / 2], calls);
    }
    std::printf("(time: median of 5 rounds; system calls: a traced child, less the tracing's own)\n");
    return 0;
}
