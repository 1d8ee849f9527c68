// Card-link message framing over TCP.
#include "vkey/link/wire.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace vkey {
namespace wire {

void setNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void quickAck(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

bool readFull(int fd, std::uint8_t* buf, std::size_t n, int timeoutMs) {
  std::size_t done = 0;
  while (done < n) {
    quickAck(fd);
    ssize_t got = ::recv(fd, buf + done, n - done, MSG_DONTWAIT);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return false;  // closed
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
  }
  return true;
}

bool readMessage(int fd, Bytes& out, int timeoutMs) {
  std::uint8_t len[2];
  if (!readFull(fd, len, 2, timeoutMs)) return false;
  out.resize(getU16(len));
  return out.empty() || readFull(fd, out.data(), out.size(), timeoutMs);
}

bool sendMessage(int fd, const Bytes& payload) {
  if (payload.size() > 0xFFFF) return false;
  Bytes msg;
  msg.reserve(payload.size() + 2);
  putU16(msg, static_cast<std::uint16_t>(payload.size()));
  msg.insert(msg.end(), payload.begin(), payload.end());
  std::size_t done = 0;
  while (done < msg.size()) {
    ssize_t n = ::send(fd, msg.data() + done, msg.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace wire
}  // namespace vkey
