// One client connection of the prompt service's socket server, as packets:
// a whole request in (bounded while the client stalls), a whole reply out
// (wiped once sent), and the check that the client has hung up.
#ifndef PROMPTOR_PACKET_CHANNEL_H
#define PROMPTOR_PACKET_CHANNEL_H

#include <cstddef>
#include <cstdint>

#include "prompt_wire.h"

class PacketChannel {
public:
    // `receive` and `send` are the server's two packet buffers, kept for the
    // life of the program. A client may take `idleMs` to begin its next
    // request, and `stallMs` to finish a packet once begun or to take a reply.
    PacketChannel(qxprompt::UIPACKET& receive, qxprompt::UIPACKET& send, int idleMs, int stallMs);
    ~PacketChannel();
    PacketChannel(const PacketChannel&) = delete;
    PacketChannel& operator=(const PacketChannel&) = delete;

    // Takes over an accepted socket; Close() gives it up.
    void Attach(int fd) { m_sock = fd; }
    int Socket() const { return m_sock; }
    void Close();

    // Reads one request into the receive buffer (cleared first, so that a field
    // the request does not carry reads as 0). False on end of stream, an error,
    // a stall, or a declared length above the maximum.
    bool Receive();
    // Sends one reply; `data` may be the send buffer's own data (a reply built
    // in place). The data part is wiped afterwards: it may have held a PIN.
    bool Send(uint32_t code, const uint8_t* data, size_t length);
    // Waits up to `ms` for the client to hang up; true when it has.
    bool HungUp(int ms) const;

    qxprompt::UIPACKET& Request() { return m_receive; }
    // Room to build a reply in place.
    uint8_t* ReplyData() { return m_send.data; }

private:
    bool WaitReadable(int ms) const;

    qxprompt::UIPACKET& m_receive;
    qxprompt::UIPACKET& m_send;
    const int m_idleMs;
    const int m_stallMs;
    int m_sock = -1;
};

#endif  // PROMPTOR_PACKET_CHANNEL_H
