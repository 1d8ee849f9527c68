// Client socket of the prompt protocol.
#include "prompt_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "qxuiapi.h"

namespace qxui {
namespace {

// Waits until fd is ready or the deadline passes. The timeout is computed afresh on each turn, so
// a signal that interrupts poll() doesn't extend the wait: with 200 ms left and a signal after
// 150, the next poll gets about 50. An expired deadline still polls once with timeout 0.
bool WaitFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, deadline.PollTimeout());
        if (n > 0) return true;  // readiness or an error condition: the next call tells
        if (n == 0) return false;
        if (errno != EINTR) return false;
        if (deadline.Expired()) return false;
    }
}

}  // namespace

// Drops any earlier connection first. fd_ is set only on Connected, so after any other result
// IsOpen() is false and the caller can simply call again.
PromptConnection::ConnectResult PromptConnection::Connect(const std::string& socketName) {
    Close();
    sockaddr_un addr{};
    socklen_t addrLen = 0;
    if (!qxprompt::MakePromptAddress(socketName.c_str(), &addr, &addrLen)) return ConnectResult::Failed;
    // Non-blocking, so that send() and recv() return EAGAIN and the waiting happens in WaitFor(),
    // where the deadline applies.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return ConnectResult::Failed;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), addrLen) != 0) {
        // Saved before close(), which may overwrite errno.
        const int err = errno;
        close(fd);
        // Kept apart from Busy because PromptSession::Connect() starts a service only for
        // NoListener; for Busy it just retries.
        if (err == ECONNREFUSED || err == ENOENT) return ConnectResult::NoListener;
        if (err == EAGAIN || err == EINTR) return ConnectResult::Busy;
        return ConnectResult::Failed;
    }
    // Must come before fd_ is set: Send() can then never reach a refused peer.
    if (!qxprompt::PeerIsTrusted(fd)) {
        close(fd);
        return ConnectResult::PeerRefused;
    }
    fd_ = fd;
    return ConnectResult::Connected;
}

void PromptConnection::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

bool PromptConnection::WriteAll(const uint8_t* data, size_t length, const Deadline& deadline) {
    size_t done = 0;
    while (done < length) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE could end the
        // host process.
        const ssize_t n = send(fd_, data + done, length - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd_, POLLOUT, deadline)) return false;
            continue;
        }
        return false;
    }
    return true;
}

// The deadline counts only when no data is waiting. On false, part of the data may already be
// consumed, so the stream can't be resumed and Exchange() drops the connection.
bool PromptConnection::ReadAll(uint8_t* data, size_t length, const Deadline& deadline) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = recv(fd_, data + done, length - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return false;  // the service closed the connection
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(fd_, POLLIN, deadline)) return false;
            continue;
        }
        return false;
    }
    return true;
}

unsigned long PromptConnection::Send(uint32_t code, const uint8_t* data, size_t length, const Deadline& deadline) {
    if (fd_ < 0) return UIRV_NO_SESSION;
    if (length > qxprompt::kMaxData) return UIRV_BAD_ARGUMENTS;
    // Code at offset 0, data length at 4, then the data: a four-byte argument gives a length field
    // of 4, header not counted.
    std::vector<uint8_t> packet(qxprompt::kHeaderSize + length);
    qxprompt::PutU32(packet.data(), code);
    qxprompt::PutU32(packet.data() + 4, static_cast<uint32_t>(length));
    if (length) std::memcpy(packet.data() + qxprompt::kHeaderSize, data, length);
    const bool ok = WriteAll(packet.data(), packet.size(), deadline);
    return ok ? UIRV_OK : UIRV_IO_ERROR;
}

unsigned long PromptConnection::Receive(qxprompt::UIPACKET* packet, const Deadline& deadline) {
    if (fd_ < 0) return UIRV_NO_SESSION;
    uint8_t header[qxprompt::kHeaderSize];
    if (!ReadAll(header, sizeof(header), deadline)) return UIRV_IO_ERROR;
    packet->code = qxprompt::GetU32(header);
    packet->length = qxprompt::GetU32(header + 4);
    // The length comes from the peer, so it is checked before it sizes the read into packet->data.
    if (packet->length > qxprompt::kMaxData) {
        packet->length = 0;
        return UIRV_BAD_REPLY;
    }
    if (!ReadAll(packet->data, packet->length, deadline)) return UIRV_IO_ERROR;
    return UIRV_OK;
}

}  // namespace qxui
