// APDUs per second through the token server with N client processes
// (1, 2, 4, 8) on one key, and on two keys at once (process i uses key i mod
// keys). Each process has its own context and token handle and sends
// GET CHALLENGE for a fixed time; every failed exchange counts as an error.
//
//   qxkapi_bench_throughput [--seconds S]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "qxkapi.h"

using namespace bench;

namespace {

struct Counts {
    unsigned long apdus = 0;
    unsigned long errors = 0;
};

// One client process: waits for the start signal, then exchanges APDUs until
// the time is up, and writes its counts to `out`.
[[noreturn]] void Client(unsigned long tokenId, int startFd, int out, double seconds)
{
    Counts c;
    void* context = nullptr;
    void* token = nullptr;
    if (QXK_EstablishContext(&context) != 0 || QXK_Connect(context, tokenId, &token, 0) != 0)
        c.errors = 1;
    char go;
    (void)!read(startFd, &go, 1);
    unsigned char command[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    const auto start = Clock::now();
    while (token && MicrosSince(start) < seconds * 1e6) {
        unsigned char rsp[8192];
        int len = 0;
        if (QXK_TransmitAPDU(token, command, sizeof command, rsp, &len) == 0 && len == 10)
            ++c.apdus;
        else
            ++c.errors;
    }
    (void)!write(out, &c, sizeof c);
    _exit(0);
}

Counts RunOnce(const std::vector<Key>& keys, int processes, size_t keyCount, double seconds)
{
    int start[2], results[2];
    if (pipe(start) != 0 || pipe(results) != 0)
        std::exit(1);
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(start[1]);
            close(results[0]);
            Client(keys[size_t(i) % keyCount].tokenId, start[0], results[1], seconds);
        }
        children.push_back(pid);
    }
    close(start[0]);
    close(results[1]);
    usleep(300 * 1000);   // let every client connect
    close(start[1]);      // EOF releases them all at once
    Counts total;
    for (int i = 0; i < processes; ++i) {
        Counts c;
        if (read(results[0], &c, sizeof c) == ssize_t(sizeof c)) {
            total.apdus += c.apdus;
            total.errors += c.errors;
        } else {
            ++total.errors;
        }
    }
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    close(results[0]);
    return total;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = double(Option(argc, argv, "--seconds", 2));
    void* context = nullptr;
    if (const unsigned long r = QXK_EstablishContext(&context)) {   // starts the token server if needed
        std::fprintf(stderr, "QXK_EstablishContext: 0x%lx\n", r);
        return 1;
    }
    const auto keys = ListKeys(context);
    if (keys.empty()) {
        std::fprintf(stderr, "no key\n");
        return 1;
    }
    std::printf("APDU throughput through the token server, GET CHALLENGE, %.0f s per run\n", seconds);
    std::printf("%5s %10s %12s %12s %8s\n", "keys", "processes", "APDUs", "APDUs/s", "errors");
    unsigned long allErrors = 0;
    double oneKeyOne = 0, oneKeyEight = 0;
    for (size_t keyCount : {size_t(1), size_t(2)}) {
        if (keyCount > keys.size())
            break;
        for (int processes : {1, 2, 4, 8}) {
            const Counts c = RunOnce(keys, processes, keyCount, seconds);
            allErrors += c.errors;
            if (keyCount == 1 && processes == 1)
                oneKeyOne = double(c.apdus);
            if (keyCount == 1 && processes == 8)
                oneKeyEight = double(c.apdus);
            std::printf("%5zu %10d %12lu %12.0f %8lu\n", keyCount, processes, c.apdus, double(c.apdus) / seconds,
                        c.errors);
            std::fflush(stdout);
        }
    }
    if (oneKeyOne > 0)
        std::printf("one key, 8 processes / 1 process: %.0f %%   (aim: at least 90 %%)\n",
                    100.0 * oneKeyEight / oneKeyOne);
    QXK_ReleaseContext(context);
    return allErrors == 0 ? 0 : 2;
}
