// skf_wait_bench - how evenly the threads of several processes get one key
// through SKF: each process signs with SM2 on THREADS threads sharing one
// device handle for SECONDS, and every signature's wait (from the call to
// its answer) is timed. Printed per process: signatures, mean and longest
// wait, the longest over the mean, the spread of the threads' counts; and
// over all: the ratio of the processes' counts and the longest wait over the
// mean.
//
//   printf '%s\n%s\n' "$OLD_PIN" "$NEW_PIN" | skf_wait_bench [--lib-dir DIR] [SECONDS [PROCESSES [THREADS]]]
//
// The key's user PIN is changed from OLD_PIN to NEW_PIN and verified once
// through the prompt service (the run script scripts it); the signing
// processes take it from the token server's PIN cache.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "SkfLibrary.h"
#include "bench_key.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the signing
// processes run in the same environment as their parent.
extern char** environ;

using namespace qxskf_tools;
using Clock = std::chrono::steady_clock;
using namespace skf_bench;

namespace {

const char kUsage[] =
    "usage: printf '%s\\n%s\\n' OLD_PIN NEW_PIN | skf_wait_bench [--lib-dir DIR] [SECONDS [PROCESSES [THREADS]]]\n"
    "  PROCESSES processes (default 2) of THREADS threads (default 8) sign with SM2 on one key through\n"
    "  SKF for SECONDS (default 30); prints each process's signatures, mean and longest wait, and the\n"
    "  ratio of the processes' counts. The provider comes from DIR (default: this build's libraries).\n"
    "  Changes the key's user PIN from OLD_PIN to NEW_PIN, then verifies it through the prompt service.\n"
    "  Needs a running test stack and prompt service; skf/bench/run_wait_bench.sh starts both and runs this.\n";

// Prepare creates the container under this name and each Worker opens it by the same name.
const char kContainer[] = "bench-waits";

// Writes to standard error because a worker's standard output is the pipe that main parses. The
// returned 1 becomes the exit status.
int Fail(const char* what, ULONG rv)
{
    std::fprintf(stderr, "skf_wait_bench: %s failed (0x%08x)\n", what, static_cast<unsigned>(rv));
    return 1;
}

struct Provider {
    explicit Provider(const std::string& dir) : lib(dir + "/libqxskf_NKLB.so") {}
    SkfLibrary lib;
};

// One signing process: waits until `start`, signs for `seconds` on
// `threads` threads, prints "count sum_s max_s fewest_per_thread most_per_thread".
int Worker(const std::string& libDir, double seconds, int threads, long long startNs)
{
    // Runs in a spawned process with handles of its own. It does no PIN step and creates no
    // container, so Prepare must have finished first.
    Provider p(libDir);
    if (!p.lib.Loaded()) return Fail("dlopen", 0);
    auto OpenContainer = SKF_FN(p.lib, SKF_OpenContainer);
    auto ECCSignData = SKF_FN(p.lib, SKF_ECCSignData);
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER con = nullptr;
    // The slow set-up is done before the start time, so that it does not eat into the signing
    // time.
    const Step opened = OpenFirstKey(p.lib, &dev, &app);
    if (opened.Failed()) return Fail("opening the key", opened.rv);
    char name[sizeof kContainer];
    std::memcpy(name, kContainer, sizeof name);
    const ULONG rv = OpenContainer(app, name, &con);
    if (rv != SAR_OK) return Fail("SKF_OpenContainer", rv);

    // startNs counts from the steady clock's epoch, which processes on one Linux machine share, so
    // the parent's number names the same instant here. The end is reckoned from start, not from
    // when this process was ready, so a late one signs for less time but stops with the others.
    const Clock::time_point start{std::chrono::nanoseconds(startNs)};
    const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    struct PerThread {
        long count = 0;
        double sum = 0, longest = 0;
        ULONG failed = SAR_OK;
    };
    // One slot per thread, sized before the threads start and not resized, so each thread writes
    // its own slot without a lock.
    std::vector<PerThread> results(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    std::this_thread::sleep_until(start);
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop goes on changing it; the rest is captured by reference and
        // outlives the threads, which are joined below.
        pool.emplace_back([&, t] {
            PerThread& r = results[static_cast<size_t>(t)];
            unsigned char digest[32];
            // Gives each thread its own digest: thread 0 starts 0, 7, 14 and thread 1 starts 1, 8,
            // 15.
            for (size_t i = 0; i < sizeof digest; ++i) digest[i] = static_cast<unsigned char>(i * 7 + t);
            // The time is checked only between calls, so a signature begun just before the end is
            // finished and counted, and its full wait is kept.
            while (Clock::now() < end) {
                ECCSIGNATUREBLOB sig{};
                const auto asked = Clock::now();
                const ULONG answer = ECCSignData(con, digest, 32, &sig);
                const double wait = std::chrono::duration<double>(Clock::now() - asked).count();
                // A failure ends only this thread. The others sign on to the end, and the code is
                // reported after the join.
                if (answer != SAR_OK) {
                    r.failed = answer;
                    return;
                }
                ++r.count;
                r.sum += wait;
                r.longest = std::max(r.longest, wait);
            }
        });
    }
    // The slots may be read only after every thread has ended.
    for (std::thread& t : pool) t.join();
    long count = 0, fewest = -1, most = 0;
    double sum = 0, longest = 0;
    for (const PerThread& r : results) {
        if (r.failed != SAR_OK) return Fail("SKF_ECCSignData", r.failed);
        count += r.count;
        sum += r.sum;
        longest = std::max(longest, r.longest);
        // -1 means no thread has been looked at yet. Counts of 5, 3 and 4 give 5, then 3, then 3.
        fewest = fewest < 0 ? r.count : std::min(fewest, r.count);
        most = std::max(most, r.count);
    }
    // Field order has to match the fscanf in main, which expects exactly these five numbers.
    std::printf("%ld %.6f %.6f %ld %ld\n", count, sum, longest, fewest, most);
    return 0;
}

// Changes and verifies the PIN, makes the container with its SM2 key pair.
int Prepare(const std::string& libDir)
{
    BenchPins pins = BenchPins::FromInput();
    Provider p(libDir);
    if (!p.lib.Loaded()) return Fail("dlopen", 0);
    auto CloseContainer = SKF_FN(p.lib, SKF_CloseContainer);
    auto CloseApplication = SKF_FN(p.lib, SKF_CloseApplication);
    auto DisConnectDev = SKF_FN(p.lib, SKF_DisConnectDev);
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    const Step opened = OpenFirstKey(p.lib, &dev, &app);
    if (opened.Failed()) return Fail("opening the key", opened.rv);
    Step step = TakeUserPin(p.lib, app, pins);
    if (step.Failed()) return Fail(step.failedCall, step.rv);
    HCONTAINER con = nullptr;
    if ((step = MakeSm2Signer(p.lib, app, kContainer, &con)).Failed()) return Fail(step.failedCall, step.rv);
    // Only the handles are closed; the container and its key pair stay on the key for the workers
    // to open.
    CloseContainer(con);
    CloseApplication(app);
    DisConnectDev(dev);
    return 0;
}

// One worker's output line as main reads it back; fewest and most are counts per thread.
struct ProcessFigures {
    long count = 0;
    double sum = 0, longest = 0;
    long fewest = 0, most = 0;
};

}  // namespace

// The same program plays two parts. Started by a user, it prepares the key, spawns copies of
// itself and prints the table; started with --worker, it only signs and prints one line of
// figures.
int main(int argc, char** argv)
{
    std::string libDir = QX_LIB_DIR;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Taking the option and its value out leaves the positional arguments in order: "--lib-dir
        // /x 10 3" means 10 seconds, 3 processes and the default 8 threads.
        if (arg == "--lib-dir" && i + 1 < argc) libDir = argv[++i];
        else rest.push_back(arg);
    }
    if (!rest.empty() && rest[0] == "--worker") {
        if (rest.size() != 4) return Fail("worker arguments", 0);
        return Worker(libDir, std::atof(rest[1].c_str()), std::atoi(rest[2].c_str()), std::atoll(rest[3].c_str()));
    }
    const double seconds = rest.size() > 0 ? std::atof(rest[0].c_str()) : 30.0;
    const int processes = rest.size() > 1 ? std::atoi(rest[1].c_str()) : 2;
    const int threads = rest.size() > 2 ? std::atoi(rest[2].c_str()) : 8;
    // atof and atoi give 0 for text that is no number, so such arguments end here too.
    if (seconds <= 0 || processes < 1 || threads < 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (int r = Prepare(libDir)) return r;

    // The processes start signing together, two seconds from now.
    const long long startNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>((Clock::now() + std::chrono::seconds(2)).time_since_epoch())
            .count();
    struct Child {
        pid_t pid;
        FILE* out;
    };
    std::vector<Child> children;
    // On Linux this link leads to the running program however it was started; argv[0] is passed on
    // only as the name.
    const std::string self = "/proc/self/exe";
    // Named strings, because args holds pointers into them until posix_spawn returns.
    const std::string secondsText = std::to_string(seconds), threadsText = std::to_string(threads),
                      startText = std::to_string(startNs);
    for (int i = 0; i < processes; ++i) {
        int fds[2];
        if (pipe(fds) != 0) return Fail("pipe", 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Makes the pipe's write end the child's standard output, so its figures line comes to the
        // parent.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const char* args[] = {argv[0], "--lib-dir", libDir.c_str(), "--worker", secondsText.c_str(),
                              threadsText.c_str(), startText.c_str(), nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char* const*>(args), environ);
        posix_spawn_file_actions_destroy(&actions);
        // While the parent held its write end open, a child that died without printing would never
        // give end of file, and the read below would hang.
        close(fds[1]);
        // posix_spawn returns the error number itself, so that is what gets printed.
        if (spawned != 0) return Fail("posix_spawn", static_cast<ULONG>(spawned));
        children.push_back({pid, fdopen(fds[0], "r")});
    }
    std::vector<ProcessFigures> figures;
    bool failed = false;
    for (Child& c : children) {
        ProcessFigures f;
        // Blocks until this child prints at the end of its run; the others' short lines wait in
        // their pipes meanwhile.
        if (!c.out || std::fscanf(c.out, "%ld %lf %lf %ld %ld", &f.count, &f.sum, &f.longest, &f.fewest, &f.most) != 5)
            failed = true;
        if (c.out) fclose(c.out);
        int status = 0;
        waitpid(c.pid, &status, 0);
        // A complete line is not enough: the child must also have exited normally with status 0.
        // The loop carries on after a failure so that the remaining children are still read and
        // waited for.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
        figures.push_back(f);
    }
    if (failed) return Fail("a signing process", 0);

    std::printf("SKF provider from %s: %d processes x %d threads, SM2 signatures on one key for %.0f s\n",
                libDir.c_str(), processes, threads, seconds);
    std::printf("  %-9s %11s %10s %13s %13s %22s\n", "process", "signatures", "mean wait", "longest wait",
                "longest/mean", "per thread (min-max)");
    long all = 0, fewest = -1, most = 0;
    double sum = 0, longest = 0;
    for (size_t i = 0; i < figures.size(); ++i) {
        const ProcessFigures& f = figures[i];
        // A process without signatures gets a mean of 0 rather than a division by zero. For 400
        // signatures and 240 s of waiting the mean is 0.6 s, and a longest wait of 1.5 s shows as
        // 2.5.
        const double mean = f.count ? f.sum / f.count : 0;
        std::printf("  %-9zu %11ld %8.3f s %11.3f s %13.1f %15ld-%ld\n", i + 1, f.count, mean, f.longest,
                    mean > 0 ? f.longest / mean : 0, f.fewest, f.most);
        all += f.count;
        sum += f.sum;
        longest = std::max(longest, f.longest);
        fewest = fewest < 0 ? f.count : std::min(fewest, f.count);
        most = std::max(most, f.count);
    }
    // Weighted by signatures, not a mean of means: 50 s over 100 and 90 s over 300 give 140 / 400
    // = 0.35 s, not 0.4 s.
    const double mean = all ? sum / all : 0;
    // Here fewest and most compare whole processes: counts of 300 and 100 print 3.00, and 0 stands
    // in when a process has none.
    std::printf("  all       %11ld %8.3f s %11.3f s %13.1f   processes' counts most/fewest %.2f\n", all, mean, longest,
                mean > 0 ? longest / mean : 0, fewest > 0 ? static_cast<double>(most) / fewest : 0);
    return 0;
}
