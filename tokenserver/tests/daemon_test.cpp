// The real daemon over its abstract socket: malformed frames, identity
// checks, start-up and stop behaviour. Runs without PC/SC (no readers).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "DaemonHarness.h"
#include "ServerLimits.h"

using namespace qxtest;

namespace {

// Readers may be present (a PC/SC stack in the same namespace); no key gets this ID.
const uint32_t kNoSuchToken = 0x2FFFFFF0u;

class TSDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        copy.reset(new DaemonCopy(UniqueName("d")));
        process.reset(new DaemonProcess(*copy, {"-d"}, Environment()));
        ASSERT_TRUE(Connect(client)) << process->Output();
    }
    // NAME=VALUE entries added to the daemon's environment.
    virtual std::vector<std::string> Environment() const { return {}; }
    bool Connect(RawClient& c) { return c.Connect(copy->SocketName()); }

    std::unique_ptr<DaemonCopy> copy;
    std::unique_ptr<DaemonProcess> process;
    RawClient client;
};

TEST_F(TSDaemon, MalformedFramesEndOnlyTheirConnection)
{
    // A header that never completes.
    RawClient shortHeader;
    ASSERT_TRUE(Connect(shortHeader));
    ASSERT_TRUE(shortHeader.SendRaw({0x10, 0x80, 0, 0, 0}));
    shortHeader.ShutdownWrite();
    EXPECT_TRUE(shortHeader.ServerClosed());

    // A length beyond 10240 bytes.
    RawClient oversized;
    ASSERT_TRUE(Connect(oversized));
    ASSERT_TRUE(oversized.SendRaw(RawClient::Frame(QXKMSG_GET_DEV_LIST, 0, {}, COMM_MAX_DATA + 1)));
    EXPECT_TRUE(oversized.ServerClosed());

    // An unknown code is answered and the connection goes on.
    uint32_t handle = 0;
    EXPECT_EQ(TSR_UNKNOWN_MESSAGE, client.Request(0x80FA, 0x1234, {}, nullptr, &handle));
    EXPECT_EQ(0x1234u, handle);
    EXPECT_EQ(TSR_OK, client.Request(QXKMSG_ESTABLISH_CONTEXT, QX_CONTEXT_OPEN_MAGIC));
    EXPECT_EQ(TSR_INVALID_TOKEN_ID, client.Request(QXKMSG_IS_DEV_PRESENT, kNoSuchToken));

    // Data that breaks a request's rule: answered, then the connection ends.
    EXPECT_EQ(TSR_BAD_CLIENT_DATA, client.Request(QXKMSG_TRANSMIT_APDU, 0x20000010, {}));
    EXPECT_TRUE(client.ServerClosed());

    RawClient next;
    ASSERT_TRUE(Connect(next));
    EXPECT_EQ(TSR_BAD_CLIENT_DATA, next.Request(QXKMSG_ESTABLISH_CONTEXT, 0x1));
    EXPECT_TRUE(next.ServerClosed());

    RawClient last;
    ASSERT_TRUE(Connect(last));
    EXPECT_EQ(TSR_OK, last.Request(QXKMSG_RELEASE_CONTEXT, 0));
    EXPECT_TRUE(last.ServerClosed()) << "the connection ends after ReleaseContext";
}

// A claim that is not the client's own identity is refused, and the
// connection stays open for the next request.
// A frame whose rest never comes ends its connection after the frame time
// limit; the server serves others meanwhile.
TEST_F(TSDaemon, AFrameLeftHalfSentEndsItsConnection)
{
    RawClient half;
    ASSERT_TRUE(Connect(half));
    ASSERT_TRUE(half.SendRaw(RawClient::Frame(QXKMSG_GET_DEV_LIST, 0, std::vector<unsigned char>(10, 'x'), 100)));
    EXPECT_EQ(TSR_OK, client.Request(QXKMSG_ESTABLISH_CONTEXT, QX_CONTEXT_OPEN_MAGIC));
    // Generous: only a server that waits for the rest for good runs past it.
    half.SetReceiveTimeout(QXKS_FRAME_TIME_LIMIT_MS / 1000 + 60);
    EXPECT_TRUE(half.ServerClosed());
    EXPECT_EQ(TSR_OK, client.Request(QXKMSG_ESTABLISH_CONTEXT, QX_CONTEXT_OPEN_MAGIC));
}

// One local user gets a bounded share of the connections: beyond it its new
// connections are closed at once, while root's keep being served.
TEST_F(TSDaemon, OneUserCannotTakeEveryConnection)
{
    const std::string socketName = copy->SocketName();
    ChildProgram nobody(ChildProgram::User::Other, [&](ChildProgram& self) {
        std::vector<std::unique_ptr<RawClient>> held;
        int served = 0;
        for (int i = 0; i < QXKS_MAX_CONNECTIONS_PER_USER + 40; ++i) {
            std::unique_ptr<RawClient> c(new RawClient);
            if (!c->Connect(socketName))
                return 200;
            if (c->Request(QXKMSG_ESTABLISH_CONTEXT, QX_CONTEXT_OPEN_MAGIC) == TSR_OK)
                ++served;
            held.push_back(std::move(c));
        }
        self.Signal();
        self.Await();
        return served == QXKS_MAX_CONNECTIONS_PER_USER ? 0 : 100 + served % 100;
    });
    ASSERT_TRUE(nobody.Started());
    ASSERT_TRUE(nobody.AwaitReady());
    EXPECT_EQ(TSR_OK, client.Request(QXKMSG_ESTABLISH_CONTEXT, QX_CONTEXT_OPEN_MAGIC));
    RawClient another;
    ASSERT_TRUE(Connect(another));
    EXPECT_EQ(TSR_OK, another.Request(QXKMSG_ESTABLISH_CONTEXT, QX_CONTEXT_OPEN_MAGIC)) << "root's new connection";
    const int threads = ThreadsOf(process->Pid());
    EXPECT_LE(threads, QXKS_MAX_CONNECTIONS_PER_USER + 16);
    EXPECT_EQ(0, nobody.ExitStatus()) << "nobody was served beyond its share (100 + served % 100)";
}

TEST_F(TSDaemon, MismatchedIdentityIsRefusedButKeepsTheConnection)
{
    const uint32_t otherPid = static_cast<uint32_t>(getpid()) + 1;
    std::vector<unsigned char> data = U32s({otherPid, 300000});
    data.push_back(0);  // empty user name
    data.push_back(0x42);
    EXPECT_EQ(TSR_INVALID_TOKEN_ID, client.Request(QXKMSG_SET_PIN_CACHE, kNoSuchToken, data))
        << "no such token: the identity is checked on the token";
    EXPECT_EQ(TSR_OK, client.Request(QXKMSG_ESTABLISH_CONTEXT, QX_CONTEXT_OPEN_MAGIC))
        << "the connection goes on";

    char name[16];
    snprintf(name, sizeof name, "%08X", static_cast<unsigned>(geteuid()) + 1);
    data = U32s({0, 0});
    data.insert(data.end(), name, name + 9);
    EXPECT_EQ(TSR_INVALID_TOKEN_ID, client.Request(QXKMSG_CLEAR_ADF_PIN_CACHE, kNoSuchToken, data));
    EXPECT_EQ(TSR_OK, client.Request(QXKMSG_ESTABLISH_CONTEXT, QX_CONTEXT_OPEN_MAGIC));
}

TEST_F(TSDaemon, TracesWithTimeOfDayOnStandardOutput)
{
    EXPECT_EQ(TSR_OK, client.Request(QXKMSG_ESTABLISH_CONTEXT, QX_CONTEXT_OPEN_MAGIC));
    EXPECT_EQ(TSR_OK, client.Request(QXKMSG_RELEASE_CONTEXT, 0));
    EXPECT_TRUE(client.ServerClosed());
    const std::string out = process->Output();
    const size_t at = out.find(" -> EstablishContext()\n");
    ASSERT_NE(std::string::npos, at) << out;
    const size_t lineStart = out.rfind('\n', at) + 1;
    EXPECT_EQ(':', out[lineStart + 2]);
    EXPECT_EQ(':', out[lineStart + 8]);
    EXPECT_EQ(' ', out[lineStart + 12]);
    EXPECT_NE(std::string::npos, out.find(" <- res=OK\n"));
}

// A second server of the same name fails (status 1, so a service manager
// sees a failure) with a message that says why, before it reaches PC/SC.
TEST_F(TSDaemon, SecondServerFailsBeforeReachingPcsc)
{
    // A server of a free name does reach PC/SC through the stand-in.
    PcscdStandIn reached;
    ASSERT_TRUE(reached.Ready());
    DaemonCopy free(UniqueName("p"));
    DaemonProcess control(free, {"-d"}, {reached.Environment()});
    EXPECT_TRUE(reached.WaitReached(10000)) << control.Output();

    PcscdStandIn untouched;
    ASSERT_TRUE(untouched.Ready());
    DaemonProcess second(*copy, {"-d"}, {untouched.Environment()});
    int status = -1;
    ASSERT_TRUE(second.WaitExit(&status));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    const std::string out = second.Output();
    EXPECT_NE(std::string::npos, out.find("call bind() failed!")) << out;
    EXPECT_NE(std::string::npos, out.find(": another token server is running (the socket \"" +
                                          copy->SocketName() + "\" is taken); this one stops."))
        << out;
    EXPECT_FALSE(untouched.Reached()) << "the second server reached PC/SC";
    EXPECT_EQ(TSR_OK, client.Request(QXKMSG_ESTABLISH_CONTEXT, QX_CONTEXT_OPEN_MAGIC))
        << "the first one still serves";
}

// The lowest descriptor number that the process does not use.
int LowestFreeDescriptor(pid_t pid)
{
    for (int fd = 0;; ++fd) {
        const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        if (access(path.c_str(), F_OK) != 0)
            return fd;
    }
}

// A daemon that never reaches PC/SC: the keys that other tests insert and
// remove meanwhile cause it no work. With every descriptor taken, work is
// not possible in a sanitizer build: the sanitizers' own memory checks need
// a pipe, and a check that cannot make one reports a fault that is not there.
class TSDaemonWithoutPcsc : public TSDaemon {
protected:
    std::vector<std::string> Environment() const override
    {
        return {"PCSCLITE_CSOCK_NAME=" + copy->OutputFile() + ".no-pcscd"};
    }
};

TEST_F(TSDaemonWithoutPcsc, FailedAcceptKeepsTheNameBound)
{
    // No descriptor left for the daemon: its accepts fail (EMFILE).
    rlimit saved;
    ASSERT_EQ(0, prlimit(process->Pid(), RLIMIT_NOFILE, nullptr, &saved));
    const rlimit tight{static_cast<rlim_t>(LowestFreeDescriptor(process->Pid())), saved.rlim_max};
    ASSERT_EQ(0, prlimit(process->Pid(), RLIMIT_NOFILE, &tight, nullptr));
    RawClient waiting;
    ASSERT_TRUE(Connect(waiting));  // queued in the backlog, not accepted
    usleep(300 * 1000);

    // The name is still bound: a second server cannot take over.
    DaemonProcess second(*copy);
    int status = -1;
    ASSERT_TRUE(second.WaitExit(&status)) << "the first server:\n" << process->Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);

    ASSERT_EQ(0, prlimit(process->Pid(), RLIMIT_NOFILE, &saved, nullptr));
    EXPECT_EQ(TSR_OK, waiting.Request(QXKMSG_ESTABLISH_CONTEXT, QX_CONTEXT_OPEN_MAGIC))
        << "the queued client is served once descriptors are free again\n"
        << process->Output();
    EXPECT_EQ(TSR_OK, client.Request(QXKMSG_ESTABLISH_CONTEXT, QX_CONTEXT_OPEN_MAGIC)) << process->Output();
}

struct SignalCase {
    int signal;
    bool cleanStop;
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << "signal " << c.signal;
}

class TSDaemonSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TSDaemonSignal, OnlyStopSignalsEndWithStatusZero)
{
    DaemonCopy copy(UniqueName("s"));
    DaemonProcess process(copy);
    RawClient client;
    ASSERT_TRUE(client.Connect(copy.SocketName()));
    kill(process.Pid(), GetParam().signal);
    int status = 0;
    ASSERT_TRUE(process.WaitExit(&status));
    if (GetParam().cleanStop) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
    } else {
        // A crash never looks like a clean stop (normally the process dies by
        // the signal; under a sanitizer its handler exits non-zero).
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, TSDaemonSignal,
                         ::testing::Values(SignalCase{SIGTERM, true}, SignalCase{SIGINT, true},
                                           SignalCase{SIGQUIT, true}, SignalCase{SIGSEGV, false},
                                           SignalCase{SIGABRT, false}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(strsignal(info.param.signal)).substr(0, 5) +
                                    std::to_string(info.param.signal);
                         });

TEST(TSDaemonStart, SocketNameLengthLimit)
{
    // File name + ".socket": 106 characters bind, 107 end the server with status 1.
    const std::string base = UniqueName("n");
    DaemonCopy fits(base + std::string(99 - base.size(), 'x'));
    ASSERT_EQ(106u, fits.SocketName().size());
    DaemonProcess ok(fits);
    RawClient client;
    EXPECT_TRUE(client.Connect(fits.SocketName()));

    DaemonCopy tooLong(base + std::string(100 - base.size(), 'y'));
    DaemonProcess refused(tooLong);
    int status = -1;
    ASSERT_TRUE(refused.WaitExit(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(std::string::npos, refused.Output().find("is longer than 106 characters"))
        << refused.Output();
}

TEST(TSDaemonStart, VersionSwitch)
{
    DaemonCopy copy(UniqueName("v"));
    DaemonProcess process(copy, {"-v"});
    int status = -1;
    ASSERT_TRUE(process.WaitExit(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ("1.0\n", process.Output());
}

// --help prints the usage and starts nothing: no socket name is taken, so a
// server of the same name starts afterwards.
TEST(TSDaemonStart, HelpSwitch)
{
    DaemonCopy copy(UniqueName("h"));
    PcscdStandIn pcscd;
    ASSERT_TRUE(pcscd.Ready());
    {
        DaemonProcess help(copy, {"--help"}, {pcscd.Environment()});
        int status = -1;
        ASSERT_TRUE(help.WaitExit(&status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(0u, help.Output().find("usage: " + copy.SocketName().substr(0, copy.SocketName().size() - 7) +
                                         " [-l | -d | -v | --help]\n"))
            << help.Output();
    }
    EXPECT_FALSE(pcscd.Reached());
    DaemonProcess server(copy);
    RawClient client;
    ASSERT_TRUE(client.Connect(copy.SocketName()));
    EXPECT_EQ(TSR_OK, client.Request(QXKMSG_ESTABLISH_CONTEXT, QX_CONTEXT_OPEN_MAGIC));
}

TEST(TSDaemonStart, WithoutSwitchNothingIsLogged)
{
    DaemonCopy copy(UniqueName("q"));
    DaemonProcess process(copy, {});
    RawClient client;
    ASSERT_TRUE(client.Connect(copy.SocketName()));
    EXPECT_EQ(TSR_OK, client.Request(QXKMSG_ESTABLISH_CONTEXT, QX_CONTEXT_OPEN_MAGIC));
    EXPECT_EQ("", process.Output());
}

}  // namespace
