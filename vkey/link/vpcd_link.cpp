// TCP client side of the vpcd protocol.
#include "vkey/link/vpcd_link.h"
#include "vkey/link/wire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vkey {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void sleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int VpcdLink::connect() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  if (::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  wire::setNoDelay(fd);
  return fd;
}

void VpcdLink::run(const std::atomic<bool>& stop) {
  while (!stop) {
    if (!inserted_) {  // out of the reader: no connection until put back
      sleepMs(20);
      continue;
    }
    int raw = connect();
    if (raw < 0) {
      sleepMs(50);
      continue;
    }
    Fd fd(raw);
    ++connections_;
    connected_ = true;
    serve(fd.get(), stop);
    connected_ = false;
    if (!inserted_) {
      engine_.powerOff();  // a key pulled out of its reader has no power
      continue;
    }
    // A card pulled out of the reader stays out for a moment.
    if (!stop) sleepMs(100);
  }
}

void VpcdLink::serve(int fd, const std::atomic<bool>& stop) {
  Bytes msg;
  while (!stop && inserted_) {
    // Wait for the reader in short steps so that a stop request or a pull is seen.
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) continue;
    if (!wire::readMessage(fd, msg, 10000)) return;
    if (msg.empty()) continue;
    if (msg.size() == 1) {
      switch (msg[0]) {
        case wire::kPowerOff: engine_.powerOff(); break;
        case wire::kPowerOn: engine_.powerOn(); break;
        case wire::kReset: engine_.reset(); break;
        case wire::kAtr:
          if (!wire::sendMessage(fd, engine_.answerToReset())) return;
          break;
        default: break;  // unknown controls are ignored
      }
      continue;
    }
    Exchange ex = engine_.transmit(msg);
    if (ex.delayMs) sleepMs(ex.delayMs);
    if (ex.drop) return;
    if (!wire::sendMessage(fd, ex.response)) return;
  }
}

}  // namespace vkey
