// Framing, socket address and text helper rules.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "socket_ctrl.h"
#include "util.h"

namespace {

// A connected pair: the server end as CSocketCtrl, the peer as a raw fd.
struct SocketPair {
    CSocketCtrl end;
    int peer = -1;
    // The checks here are EXPECT because a constructor cannot use ASSERT, which returns from the
    // function it stands in.
    SocketPair()
    {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        end.Attach(fds[0]);
        peer = fds[1];
    }
    ~SocketPair()
    {
        if (peer >= 0)
            close(peer);
    }
    void ClosePeer()
    {
        // The -1 written after the close tells the destructor that nothing is left to close. A
        // second close could hit a descriptor that has since reused the number.
        close(peer);
        peer = -1;
    }
};

// Waits (up to 2 s) until the reading side has taken every byte written so far.
void WaitUntilRead(int readerFd)
{
    // 2000 rounds of 1 ms give the 2 s. Running out of time is not reported, so the caller simply
    // carries on writing.
    for (int i = 0; i < 2000; ++i) {
        int pending = 0;
        if (ioctl(readerFd, FIONREAD, &pending) == 0 && pending == 0)
            return;
        usleep(1000);
    }
}

// The declared length and the real amount of data are separate arguments, so a case can announce
// more or less than it sends.
std::vector<unsigned char> Frame(uint32_t code, uint32_t declaredLen, size_t actualData)
{
    std::vector<unsigned char> bytes(12 + actualData, 0x5A);
    CommPutU32(&bytes[0], code);
    CommPutU32(&bytes[4], 0x20000010);
    CommPutU32(&bytes[8], declaredLen);
    return bytes;
}

struct FramingCase {
    const char* name;
    uint32_t declaredLen;
    size_t dataSent;
    std::vector<size_t> chunks;  // write sizes; the rest goes in one write
    // Ends the peer's output after the last write, so the reader meets end of stream instead of
    // waiting for more.
    bool closeAfter;
    bool expectOk;
};

// googletest finds this by argument lookup and prints the case name instead of a raw byte dump of
// the struct.
void PrintTo(const FramingCase& c, std::ostream* os)
{
    *os << c.name;
}

class TSFramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(TSFramingTest, ReceiveFollowsLengthRules)
{
    const FramingCase& c = GetParam();
    SocketPair pair;
    std::vector<unsigned char> bytes = Frame(0x8080, c.declaredLen, c.dataSent);
    // Writing needs its own thread because WaitUntilRead only finishes while RecvCommMessage is
    // reading in the test thread. The lambda holds references to locals, so the join below must
    // come before they go out of scope.
    std::thread writer([&] {
        size_t at = 0;
        for (size_t chunk : c.chunks) {
            ASSERT_EQ(static_cast<ssize_t>(chunk), write(pair.peer, &bytes[at], chunk));
            at += chunk;
            WaitUntilRead(pair.end.GetFd());  // the reader sees each piece on its own
        }
        // For "data in pieces" the frame is 312 bytes: 12, 100 and 50 go first, leaving 150 for
        // this write.
        if (at < bytes.size()) {
            ASSERT_EQ(static_cast<ssize_t>(bytes.size() - at), write(pair.peer, &bytes[at], bytes.size() - at));
        }
        if (c.closeAfter)
            shutdown(pair.peer, SHUT_WR);
    });
    std::unique_ptr<COMMMESSAGE> msg(new COMMMESSAGE);
    const bool ok = RecvCommMessage(&pair.end, msg.get());
    writer.join();
    EXPECT_EQ(c.expectOk, ok) << c.name;
    if (ok && c.expectOk) {
        EXPECT_EQ(c.declaredLen, msg->dwDataLen);
    }
}

// Data may arrive in pieces, but the header may not: with a first write of 5 bytes the receive
// must fail, although the other 11 follow. 10241 is one byte over the limit and is refused on its
// declared length. "peer closes mid-data" delivers 50 of the 100 announced bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TSFramingTest,
    ::testing::Values(
        FramingCase{"header only", 0, 0, {}, false, true},
        FramingCase{"largest data whole", 10240, 10240, {}, false, true},
        FramingCase{"data in pieces", 300, 300, {12, 100, 50}, false, true},
        FramingCase{"length over limit", 10241, 10240, {}, false, false},
        FramingCase{"header split below 12", 4, 4, {5}, false, false},
        FramingCase{"peer closes mid-data", 100, 50, {}, true, false}),
    [](const ::testing::TestParamInfo<FramingCase>& info) {
        // googletest accepts only letters, digits and underscores here, and names must stay unique
        // after the replacement. "header split below 12" becomes "header_split_below_12".
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(TSFraming, SendWritesHeaderAndDataOnly)
{
    SocketPair pair;
    std::unique_ptr<COMMMESSAGE> msg(new COMMMESSAGE);
    msg->dwCode = 0x80000104;
    msg->dwHandle = 0x20000020;
    msg->dwDataLen = 3;
    memcpy(msg->bData, "\x01\x02\x03", 3);
    ASSERT_TRUE(SendCommMessage(&pair.end, msg.get()));
    unsigned char got[64];
    // 12 header bytes plus 3 data bytes make 15. The buffer has room for 64, so surplus bytes from
    // the message struct would show in the count.
    ASSERT_EQ(15, read(pair.peer, got, sizeof got));
    EXPECT_EQ(0x80000104u, CommGetU32(got));
    EXPECT_EQ(0x20000020u, CommGetU32(got + 4));
    EXPECT_EQ(3u, CommGetU32(got + 8));
}

TEST(TSFraming, SendToVanishedPeerFailsWithoutSignal)
{
    // SIGPIPE keeps its default action here: a raised signal would end the test.
    signal(SIGPIPE, SIG_DFL);
    SocketPair pair;
    pair.ClosePeer();
    char data[16] = {0};
    EXPECT_EQ(-1, pair.end.SendBuf(data, sizeof data));
    // A socket that was never attached answers -2, which keeps it apart from the -1 of a failed
    // send.
    CSocketCtrl none;
    EXPECT_EQ(-2, none.SendBuf(data, sizeof data));
    EXPECT_EQ(-2, none.RecvBuf(data, sizeof data));
}

TEST(TSSocketAddress, NameLengthLimit)
{
    sockaddr_un addr;
    unsigned int len = 0;
    // 106 is the longest name that fits: a leading NUL, the name and a closing NUL fill the 108
    // bytes of sun_path. The length 109 counts the 2-byte family, the leading NUL and the name,
    // but not the closing NUL.
    SetSocketName(std::string(106, 'n').c_str());
    ASSERT_EQ(1, makeAddr(&addr, &len));
    EXPECT_EQ(109u, len);
    EXPECT_EQ('\0', addr.sun_path[0]);
    EXPECT_EQ('n', addr.sun_path[1]);
    EXPECT_EQ('\0', addr.sun_path[107]);

    // The marker 7 shows that a refused name leaves the caller's length untouched.
    len = 7;
    SetSocketName(std::string(107, 'n').c_str());
    EXPECT_EQ(0, makeAddr(&addr, &len));
    EXPECT_EQ(7u, len);

    // Never more than the 128-byte buffer holds.
    SetSocketName(std::string(500, 'n').c_str());
    EXPECT_EQ(127u, strlen(Socket_Name_Server));
    EXPECT_EQ(0, makeAddr(&addr, &len));

    SetSocketName("QXTokenServer_v6.socket");
    ASSERT_EQ(1, makeAddr(&addr, &len));
    EXPECT_EQ(2u + 1u + 23u, len);
}

TEST(TSTextHelpers, HexAndLowerCase)
{
    const unsigned char bytes[] = {0x00, 0xAB};
    char out[7];
    // Filling with 'x' makes a missing terminator visible. Two bytes need 7 characters: three for
    // each byte and the NUL.
    memset(out, 'x', sizeof out);
    bytes2hexstr(bytes, 2, out);
    EXPECT_STREQ("00 AB ", out);
    bytes2hexstr(bytes, 2, nullptr);  // no crash, nothing written
    EXPECT_EQ("00 AB ", BytesToHex(bytes, 2));
    EXPECT_EQ("qxtokenserverv5 reader", strToLower("QXTokenServerV5 Reader"));
    EXPECT_EQ("0000ABCD", UserNameOf(0xABCD));
    const std::string now = getcurrenttime();
    ASSERT_EQ(12u, now.size());
    EXPECT_EQ(':', now[2]);
    EXPECT_EQ(':', now[8]);
}

TEST(TSTextHelpers, RecursiveLockAndScopedGuard)
{
    CCriticalSection cs;
    {
        CAutoCriticalSection outer(&cs);
        CAutoCriticalSection inner(&cs);  // same thread may lock again
    }
    bool taken = false;
    // Locking from a second thread proves that both levels were released. If one were still held,
    // the join would hang rather than report a failure.
    std::thread other([&] {
        CAutoCriticalSection guard(&cs);
        taken = true;
    });
    other.join();
    EXPECT_TRUE(taken);
    CAutoCriticalSection none(nullptr);
}

TEST(TSStartScript, OnlyAbsolutePathsRun)
{
    EXPECT_EQ(-1, RunStartScript(nullptr));
    EXPECT_EQ(-1, RunStartScript("relative/script.sh"));
    EXPECT_EQ(-1, RunStartScript("/nonexistent/qxtokenserver.sh"));
    EXPECT_EQ(0, RunStartScript("/bin/true"));
}

}  // namespace
