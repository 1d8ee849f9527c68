// Turns on a busy key: one writer keeps the key busy with long transactions
// (a run of APDUs each, as a program that writes data objects does) while 8
// signer processes each take the key for one short transaction at a time.
// Prints per signer the transactions it completed and its longest wait for
// the key, their spread (most / fewest), and beside them the ideal equal
// share of the signers' total, and the transactions and APDUs per second the
// key carried in all. Each transaction is BeginTransaction, one
// GET CHALLENGE (the writer: --writer-apdus of them), EndTransaction.
//
//   qxkapi_bench_fairness [--seconds S] [--signers N] [--writer-apdus K]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "qxkapi.h"

using namespace bench;

namespace {

unsigned char kCommand[] = {0x00, 0x84, 0x00, 0x00, 0x08};

struct Result {
    unsigned long transactions = 0;
    unsigned long errors = 0;
    double longestWaitMs = 0;  // from asking for the key to holding it
};

// One process: connects, waits for the start, then runs transactions of
// `apdus` exchanges each until the time is up.
[[noreturn]] void Worker(unsigned long tokenId, int apdus, int startFd, int out, double seconds)
{
    Result r;
    void* context = nullptr;
    void* token = nullptr;
    const bool ready = QXK_EstablishContext(&context) == 0 && QXK_Connect(context, tokenId, &token, 0) == 0;
    char go;
    (void)!read(startFd, &go, 1);
    const auto start = Clock::now();
    while (ready && MicrosSince(start) < seconds * 1e6) {
        const auto asked = Clock::now();
        if (QXK_BeginTransaction(token) != 0) {
            ++r.errors;
            continue;
        }
        r.longestWaitMs = std::max(r.longestWaitMs, MicrosSince(asked) / 1000);
        bool ok = true;
        for (int i = 0; i < apdus && ok; ++i) {
            unsigned char rsp[256];
            int len = 0;
            ok = QXK_TransmitAPDU(token, kCommand, sizeof kCommand, rsp, &len) == 0 && len == 10;
        }
        QXK_EndTransaction(token);
        if (ok)
            ++r.transactions;
        else
            ++r.errors;
    }
    if (!ready)
        ++r.errors;
    (void)!write(out, &r, sizeof r);
    _exit(0);
}

}  // namespace

const char kUsage[] =
    "usage: qxkapi_bench_fairness [--seconds S] [--signers N] [--writer-apdus K]\n"
    "  One writer keeps the first key busy with transactions of K APDUs (default 20) while N signer\n"
    "  processes (default 8) each take it for one APDU at a time, for S seconds (default 10).\n"
    "  Prints per signer the transactions done and the longest wait for the key, their spread, and the\n"
    "  ideal equal share. Needs a running test stack; kapi/bench/run_bench.sh starts one and runs this.\n";

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, kUsage))
        return 0;
    const double seconds = double(Option(argc, argv, "--seconds", 10));
    const int signers = int(Option(argc, argv, "--signers", 8));
    const int writerApdus = int(Option(argc, argv, "--writer-apdus", 20));
    if (signers < 1 || writerApdus < 1 || seconds <= 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    void* context = nullptr;
    if (const unsigned long r = QXK_EstablishContext(&context)) {  // starts the token server if needed
        std::fprintf(stderr, "QXK_EstablishContext: 0x%lx\n", r);
        return 1;
    }
    const auto keys = ListKeys(context);
    QXK_ReleaseContext(context);
    const unsigned long tokenId = keys.front().tokenId;

    int start[2], results[2];
    if (pipe(start) != 0 || pipe(results) != 0)
        return 1;
    std::vector<pid_t> children;
    // Process 0 is the writer; it reports on a pipe of its own.
    int writerPipe[2];
    if (pipe(writerPipe) != 0)
        return 1;
    for (int i = 0; i <= signers; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(start[1]);
            close(results[0]);
            close(writerPipe[0]);
            if (i == 0)
                Worker(tokenId, writerApdus, start[0], writerPipe[1], seconds);
            Worker(tokenId, 1, start[0], results[1], seconds);
        }
        children.push_back(pid);
    }
    close(start[0]);
    close(results[1]);
    close(writerPipe[1]);
    usleep(300 * 1000);  // let every process connect
    close(start[1]);     // EOF starts them all at once

    std::vector<Result> signed_;
    for (int i = 0; i < signers; ++i) {
        Result r;
        if (read(results[0], &r, sizeof r) == ssize_t(sizeof r))
            signed_.push_back(r);
    }
    Result writer;
    if (read(writerPipe[0], &writer, sizeof writer) != ssize_t(sizeof writer))
        writer.errors = 1;
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);

    std::sort(signed_.begin(), signed_.end(),
              [](const Result& a, const Result& b) { return a.transactions < b.transactions; });
    unsigned long total = 0, errors = writer.errors;
    double longest = 0;
    std::printf("%d signers and one writer (%d APDUs a transaction) on key %08lx, %.0f s\n", signers, writerApdus,
                tokenId, seconds);
    std::printf("  signer  transactions  longest wait (ms)\n");
    for (size_t i = 0; i < signed_.size(); ++i) {
        std::printf("  %6zu  %12lu  %17.1f\n", i + 1, signed_[i].transactions, signed_[i].longestWaitMs);
        total += signed_[i].transactions;
        errors += signed_[i].errors;
        longest = std::max(longest, signed_[i].longestWaitMs);
    }
    const unsigned long fewest = signed_.empty() ? 0 : signed_.front().transactions;
    const unsigned long most = signed_.empty() ? 0 : signed_.back().transactions;
    std::printf("  writer  %12lu  %17.1f\n", writer.transactions, writer.longestWaitMs);
    std::printf("signers: %lu transactions, fewest %lu, most %lu, spread %.2f (ideal equal share: %.1f each, "
                "spread 1.00); longest wait %.1f ms; errors %lu\n",
                total, fewest, most, fewest ? double(most) / double(fewest) : 0.0,
                signed_.empty() ? 0.0 : double(total) / double(signed_.size()), longest, errors);
    std::printf("key: %.0f transactions/s, %.0f APDUs/s in all\n", double(total + writer.transactions) / seconds,
                double(total + writer.transactions * static_cast<unsigned long>(writerApdus)) / seconds);
    return errors == 0 && int(signed_.size()) == signers ? 0 : 1;
}
