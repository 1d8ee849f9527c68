// Whole packets over one client connection of the prompt service.
#include "PacketChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDebug>

#include <cerrno>
#include <cstring>

#include "SecureBuffer.h"

using namespace qxprompt;

// Moves whole packets over one attached socket, using two buffers that the owner supplies and must
// keep alive longer than the channel. Receive() collects a header, learns from it how much data
// follows and leaves the request in the receive buffer; Send() builds the reply in the other
// buffer, writes it out and wipes its data. Attach() has to come first, since both refuse to work
// without a socket, and it does not close one attached earlier.
PacketChannel::PacketChannel(UIPACKET& receive, UIPACKET& send, int idleMs, int stallMs)
    : m_receive(receive), m_send(send), m_idleMs(idleMs), m_stallMs(stallMs) {}

PacketChannel::~PacketChannel() { Close(); }

// Can be called repeatedly, as the destructor does after an explicit call: the -1 marks the socket
// as given up.
void PacketChannel::Close() {
    if (m_sock >= 0) close(m_sock);
    m_sock = -1;
}

// A closed connection also counts as readable; the recv() that follows then returns 0 and ends the
// request. A signal restarts the wait with the full time.
bool PacketChannel::WaitReadable(int ms) const {
    for (;;) {
        pollfd p{m_sock, POLLIN, 0};
        const int n = poll(&p, 1, ms);
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool PacketChannel::Receive() {
    if (m_sock < 0) {
        qWarning() << "RecvBuff():m_sock failed";
        return false;
    }
    std::memset(&m_receive, 0, sizeof(UIPACKET));
    uint8_t* const buffer = reinterpret_cast<uint8_t*>(&m_receive);
    size_t have = 0;
    // Only the header is awaited at first. If it declares 20 bytes of data and 5 of them came
    // along with it, the target grows to kHeaderSize + 20 and the loop waits for the other 15.
    size_t need = kHeaderSize;
    while (have < need) {
        // A client gets a long while to send its next request, and a short one
        // to finish a packet it has begun.
        if (!WaitReadable(have == 0 ? m_idleMs : m_stallMs)) {
            qWarning() << "client sent nothing in time, closing the connection";
            return false;
        }
        const ssize_t n = recv(m_sock, buffer + have, kMaxPacket - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        have += static_cast<size_t>(n);
        if (have >= kHeaderSize) {
            const uint32_t length = GetU32(buffer + 4);
            // Checked before the length is used as a target, so that the loop never waits for more
            // than the buffer is meant to hold.
            if (length > kMaxData) {
                qWarning() << "packet length" << length << "above the maximum";
                return false;
            }
            need = kHeaderSize + length;
        }
    }
    // Bytes past the declared packet are dropped (the client waits for each reply).
    if (have > need) std::memset(buffer + need, 0, have - need);
    // The wire is little-endian whatever the host is.
    m_receive.code = GetU32(buffer);
    m_receive.length = GetU32(buffer + 4);
    return true;
}

bool PacketChannel::Send(uint32_t code, const uint8_t* data, size_t length) {
    if (m_sock < 0) {
        qWarning() << "SendBuff():m_sock failed";
        return false;
    }
    if (length > kMaxData) return false;
    uint8_t* const bytes = reinterpret_cast<uint8_t*>(&m_send);
    PutU32(bytes, code);
    PutU32(bytes + 4, static_cast<uint32_t>(length));
    // A reply built in place is already where it belongs, and memcpy() must not be given
    // overlapping areas.
    if (length && data != m_send.data) std::memcpy(m_send.data, data, length);
    const size_t total = kHeaderSize + length;
    size_t done = 0;
    bool ok = true;
    while (done < total) {
        // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end
        // the process. MSG_DONTWAIT makes a full socket buffer return at once, so that the poll()
        // below can bound the wait.
        const ssize_t n = send(m_sock, bytes + done, total - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{m_sock, POLLOUT, 0};
            if (poll(&p, 1, m_stallMs) > 0) continue;
        }
        ok = false;
        break;
    }
    // Reached after a failed write too, because the loop is left by break and not by return.
    qx::SecureWipe(m_send.data, length);
    return ok;
}

// Consumes no data, so a request already waiting stays readable. A timeout or an interrupted
// poll() counts as still connected.
bool PacketChannel::HungUp(int ms) const {
    pollfd p{m_sock, POLLRDHUP, 0};
    const int n = poll(&p, 1, ms);
    return n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}
