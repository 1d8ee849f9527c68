// APDUs per second through the token server with N client processes
// (1, 2, 4, 8) on one key, and on two keys at once (process i uses key i mod
// keys). Each process has its own context and token handle and sends
// GET CHALLENGE for a fixed time; every failed exchange counts as an error.
// Then 1 against 8 processes on one key in alternating rounds, through the
// token server and straight through PC/SC (each process its own PC/SC
// context and card handle, no token server): the second pair is what pcscd
// and the reader driver themselves give up when eight processes share a key.
//
//   qxkapi_bench_throughput [--seconds S] [--rounds R]
//   qxkapi_bench_throughput --processes N [--keys K] [--direct 1] [--seconds S]
//       only N processes on K keys (default 1; process i on key i mod K),
//       one run, through the token server or (--direct 1) straight through
//       PC/SC: what sched_profile.sh and compare_builds.sh record
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>
#include <winscard.h>

#include "BenchSupport.h"
#include "qxkapi.h"

using namespace bench;

namespace {

struct Counts {
    unsigned long apdus = 0;
    unsigned long errors = 0;
};

unsigned char kCommand[] = {0x00, 0x84, 0x00, 0x00, 0x08};   // QXK_TransmitAPDU takes it as non-const

// One exchange path of a client process: set up before the start signal,
// then one GET CHALLENGE per call.
class Path {
public:
    virtual ~Path() = default;
    virtual bool Ready() const = 0;
    virtual bool Exchange() = 0;
};

class ServerPath : public Path {
public:
    explicit ServerPath(unsigned long tokenId)
    {
        if (QXK_EstablishContext(&m_context) != 0 || QXK_Connect(m_context, tokenId, &m_token, 0) != 0)
            m_token = nullptr;
    }
    bool Ready() const override { return m_token != nullptr; }
    bool Exchange() override
    {
        unsigned char rsp[8192];
        int len = 0;
        return QXK_TransmitAPDU(m_token, kCommand, sizeof kCommand, rsp, &len) == 0 && len == 10;
    }

private:
    void* m_context = nullptr;
    void* m_token = nullptr;
};

class PcscPath : public Path {
public:
    explicit PcscPath(const std::string& reader)
    {
        DWORD protocol = 0;
        m_ready = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_context) == SCARD_S_SUCCESS &&
                  SCardConnect(m_context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                               &m_card, &protocol) == SCARD_S_SUCCESS;
        m_pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    }
    bool Ready() const override { return m_ready; }
    bool Exchange() override
    {
        unsigned char rsp[258];
        DWORD len = sizeof rsp;
        return SCardTransmit(m_card, m_pci, kCommand, sizeof kCommand, nullptr, rsp, &len) == SCARD_S_SUCCESS &&
               len == 10;
    }

private:
    SCARDCONTEXT m_context = 0;
    SCARDHANDLE m_card = 0;
    const SCARD_IO_REQUEST* m_pci = nullptr;
    bool m_ready = false;
};

// One client process: sets up its path, waits for the start signal, then
// exchanges APDUs until the time is up, and writes its counts to `out`.
[[noreturn]] void Client(Path& path, int startFd, int out, double seconds)
{
    Counts c;
    if (!path.Ready())
        c.errors = 1;
    char go;
    (void)!read(startFd, &go, 1);
    const auto start = Clock::now();
    while (path.Ready() && MicrosSince(start) < seconds * 1e6) {
        if (path.Exchange())
            ++c.apdus;
        else
            ++c.errors;
    }
    (void)!write(out, &c, sizeof c);
    _exit(0);
}

// `processes` clients, client i on key i mod keyCount, straight through PC/SC
// when `direct`.
Counts RunOnce(const std::vector<Key>& keys, int processes, size_t keyCount, double seconds, bool direct = false)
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
            const Key& key = keys[size_t(i) % keyCount];
            if (direct) {
                PcscPath path(key.reader);
                Client(path, start[0], results[1], seconds);
            }
            ServerPath path(key.tokenId);
            Client(path, start[0], results[1], seconds);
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

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

const char kUsage[] =
    "usage: qxkapi_bench_throughput [--seconds S] [--rounds R]\n"
    "       qxkapi_bench_throughput --processes N [--keys K] [--direct 1] [--seconds S]\n"
    "  APDUs per second through the token server with 1, 2, 4 and 8 processes on one key and on\n"
    "  two, then 1 against 8 processes in alternating rounds, through the token server and straight\n"
    "  through PC/SC (default 2 s per run, 5 rounds); with --processes only N processes on K keys\n"
    "  (default 1, process i on key i mod K), one run (--direct 1: straight through PC/SC).\n"
    "  Needs a running test stack; kapi/bench/run_bench.sh starts one and runs this.\n";

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, kUsage))
        return 0;
    const double seconds = double(Option(argc, argv, "--seconds", 2));
    const int rounds = int(Option(argc, argv, "--rounds", 5));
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
    if (const int only = int(Option(argc, argv, "--processes", 0)); only > 0) {
        const bool direct = Option(argc, argv, "--direct", 0) != 0;
        const size_t keyCount = size_t(std::max(1L, Option(argc, argv, "--keys", 1)));
        if (keyCount > keys.size()) {
            std::fprintf(stderr, "%zu keys asked, %zu served\n", keyCount, keys.size());
            return 1;
        }
        const Counts c = RunOnce(keys, only, keyCount, seconds, direct);
        std::printf("%zu key%s, %d processes%s: %lu APDUs in %.0f s, %.0f APDUs/s, errors: %lu\n", keyCount,
                    keyCount == 1 ? "" : "s", only, direct ? " straight through PC/SC" : "", c.apdus,
                    seconds, double(c.apdus) / seconds, c.errors);
        QXK_ReleaseContext(context);
        return c.errors == 0 ? 0 : 2;
    }
    std::printf("APDU throughput through the token server, GET CHALLENGE, %.0f s per run\n", seconds);
    std::printf("%5s %10s %12s %12s %8s\n", "keys", "processes", "APDUs", "APDUs/s", "errors");
    unsigned long allErrors = 0;
    for (size_t keyCount : {size_t(1), size_t(2)}) {
        if (keyCount > keys.size())
            break;
        for (int processes : {1, 2, 4, 8}) {
            const Counts c = RunOnce(keys, processes, keyCount, seconds);
            allErrors += c.errors;
            std::printf("%5zu %10d %12lu %12.0f %8lu\n", keyCount, processes, c.apdus, double(c.apdus) / seconds,
                        c.errors);
            std::fflush(stdout);
        }
    }

    // Back to back, so that both sides of each ratio meet the same load on
    // the machine; the ratios of the rounds and their medians.
    std::printf("\none key, 1 and 8 processes in alternating rounds, %.0f s per run (APDUs/s)\n", seconds);
    std::printf("%5s %12s %12s %8s %12s %12s %8s\n", "round", "server 1", "server 8", "8/1", "PC/SC 1", "PC/SC 8",
                "8/1");
    std::vector<double> serverRatios, directRatios, server1, server8, direct1, direct8;
    for (int round = 1; round <= rounds; ++round) {
        const Counts s1 = RunOnce(keys, 1, 1, seconds);
        const Counts s8 = RunOnce(keys, 8, 1, seconds);
        const Counts d1 = RunOnce(keys, 1, 1, seconds, true);
        const Counts d8 = RunOnce(keys, 8, 1, seconds, true);
        allErrors += s1.errors + s8.errors + d1.errors + d8.errors;
        server1.push_back(double(s1.apdus) / seconds);
        server8.push_back(double(s8.apdus) / seconds);
        direct1.push_back(double(d1.apdus) / seconds);
        direct8.push_back(double(d8.apdus) / seconds);
        serverRatios.push_back(s1.apdus ? 100.0 * double(s8.apdus) / double(s1.apdus) : 0);
        directRatios.push_back(d1.apdus ? 100.0 * double(d8.apdus) / double(d1.apdus) : 0);
        std::printf("%5d %12.0f %12.0f %7.0f%% %12.0f %12.0f %7.0f%%\n", round, server1.back(), server8.back(),
                    serverRatios.back(), direct1.back(), direct8.back(), directRatios.back());
        std::fflush(stdout);
    }
    std::printf("%5s %12.0f %12.0f %7.0f%% %12.0f %12.0f %7.0f%%\n", "median", Median(server1), Median(server8),
                Median(serverRatios), Median(direct1), Median(direct8), Median(directRatios));
    std::printf("one key, 8 processes / 1 process, median of the rounds: token server %.0f %% (aim: at least 90 %%),"
                " PC/SC direct %.0f %%\n", Median(serverRatios), Median(directRatios));
    std::printf("errors: %lu\n", allErrors);
    QXK_ReleaseContext(context);
    return allErrors == 0 ? 0 : 2;
}
