// APDU round trip to one virtual key: through the token server
// (QXK_TransmitAPDU) and directly through PC/SC (SCardTransmit), in one run,
// interleaved in rounds so that both see the same machine load; and a
// request that reaches no card (QXK_IsDevPresent), the token server's own
// share; and, as its floor, a bare ping-pong of the same 12-byte frames over a
// Unix stream socket between this process and a child: what any daemon hop
// costs at least (two process wake-ups and four system calls).
//
//   qxkapi_bench_roundtrip [--iterations N] [--rounds R]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <winscard.h>

#include "BenchSupport.h"
#include "qxkapi.h"

using namespace bench;

namespace {

// The floor: a child that answers each 12-byte frame with 12 bytes, read and
// written the way the token server's request thread does it.
class PingPong {
public:
    PingPong()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            std::exit(1);
        m_child = fork();
        if (m_child == 0) {
            close(fds[0]);
            static unsigned char frame[10252];
            for (;;) {
                const ssize_t n = read(fds[1], frame, sizeof frame);
                if (n < 12 || send(fds[1], frame, 12, MSG_NOSIGNAL) != 12)
                    _exit(0);
            }
        }
        close(fds[1]);
        m_fd = fds[0];
    }
    ~PingPong()
    {
        close(m_fd);
        waitpid(m_child, nullptr, 0);
    }
    bool Once()
    {
        unsigned char frame[12] = {0x90, 0x80, 0, 0, 0x10, 0, 0, 0x20, 0, 0, 0, 0};
        unsigned char reply[10252];
        return send(m_fd, frame, sizeof frame, MSG_NOSIGNAL) == 12 && read(m_fd, reply, sizeof reply) == 12;
    }

private:
    int m_fd = -1;
    pid_t m_child = -1;
};

}  // namespace

const char kUsage[] =
    "usage: qxkapi_bench_roundtrip [--iterations N] [--rounds R]\n"
    "  The APDU round trip to the first key through the token server and straight through PC/SC,\n"
    "  the token server's own hop and a bare socket ping-pong (default 5000 iterations, 5 rounds).\n"
    "  Needs a running test stack; kapi/bench/run_bench.sh starts one and runs this.\n";

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, kUsage))
        return 0;
    const long iterations = Option(argc, argv, "--iterations", 5000);
    const long rounds = Option(argc, argv, "--rounds", 5);
    unsigned char command[] = {0x00, 0x84, 0x00, 0x00, 0x08};   // GET CHALLENGE, 8 bytes

    void* context = nullptr;
    unsigned long r = QXK_EstablishContext(&context);
    if (r != 0) {
        std::fprintf(stderr, "QXK_EstablishContext: 0x%lx\n", r);
        return 1;
    }
    const auto keys = ListKeys(context);
    if (keys.empty()) {
        std::fprintf(stderr, "no key\n");
        return 1;
    }
    void* token = nullptr;
    if ((r = QXK_Connect(context, keys[0].tokenId, &token, 0)) != 0) {
        std::fprintf(stderr, "QXK_Connect: 0x%lx\n", r);
        return 1;
    }

    SCARDCONTEXT pcsc = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &pcsc) != SCARD_S_SUCCESS ||
        SCardConnect(pcsc, keys[0].reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                     &card, &protocol) != SCARD_S_SUCCESS) {
        std::fprintf(stderr, "PC/SC connect to %s failed\n", keys[0].reader.c_str());
        return 1;
    }
    const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;

    unsigned long errors = 0;
    auto viaServer = [&] {
        unsigned char rsp[8192];
        int len = 0;
        if (QXK_TransmitAPDU(token, command, sizeof command, rsp, &len) != 0 || len != 10)
            ++errors;
    };
    auto viaPcsc = [&] {
        unsigned char rsp[8192];
        DWORD len = sizeof rsp;
        if (SCardTransmit(card, pci, command, sizeof command, nullptr, rsp, &len) != SCARD_S_SUCCESS || len != 10)
            ++errors;
    };

    // The token server's share without the key: one request that reaches no card.
    auto serverOnly = [&] {
        if (QXK_IsDevPresent(token) != 0)
            ++errors;
    };

    PingPong pingPong;
    auto floorOnly = [&] {
        if (!pingPong.Once())
            ++errors;
    };

    for (int i = 0; i < 200; ++i) {   // warm-up
        viaServer();
        viaPcsc();
        serverOnly();
        floorOnly();
    }
    std::vector<double> server, direct, hop, floor;
    const long perRound = iterations / rounds;
    for (long round = 0; round < rounds; ++round) {
        for (long i = 0; i < perRound; ++i) {
            const auto t = Clock::now();
            viaServer();
            server.push_back(MicrosSince(t));
        }
        for (long i = 0; i < perRound; ++i) {
            const auto t = Clock::now();
            viaPcsc();
            direct.push_back(MicrosSince(t));
        }
        for (long i = 0; i < perRound; ++i) {
            const auto t = Clock::now();
            serverOnly();
            hop.push_back(MicrosSince(t));
        }
        for (long i = 0; i < perRound; ++i) {
            const auto t = Clock::now();
            floorOnly();
            floor.push_back(MicrosSince(t));
        }
    }

    const Summary s = Summarise(server), d = Summarise(direct), h = Summarise(hop), f = Summarise(floor);
    std::printf("APDU round trip, GET CHALLENGE (5 -> 10 bytes), reader \"%s\", %zu APDUs each way\n",
                keys[0].reader.c_str(), server.size());
    std::printf("%-28s %10s %10s %10s\n", "path", "mean us", "p50 us", "p99 us");
    std::printf("%-28s %10.1f %10.1f %10.1f\n", "token server (QXK_Transmit)", s.mean, s.p50, s.p99);
    std::printf("%-28s %10.1f %10.1f %10.1f\n", "PC/SC direct (SCardTransmit)", d.mean, d.p50, d.p99);
    std::printf("%-28s %10.1f %10.1f %10.1f\n", "token server, no APDU (hop)", h.mean, h.p50, h.p99);
    std::printf("%-28s %10.1f %10.1f %10.1f\n", "socket ping-pong (floor)", f.mean, f.p50, f.p99);
    std::printf("ratio token server / direct: mean %.3f, p50 %.3f\n", s.mean / d.mean, s.p50 / d.p50);
    std::printf("ratio hop / floor:           mean %.3f, p50 %.3f   (aim: at most 1.5)\n", h.mean / f.mean,
                h.p50 / f.p50);
    std::printf("errors: %lu\n", errors);

    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(pcsc);
    QXK_Disconnect(token);
    QXK_ReleaseContext(context);
    return errors == 0 ? 0 : 2;
}
