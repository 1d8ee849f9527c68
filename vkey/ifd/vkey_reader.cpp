// TCP side of one test reader.
#include "vkey/ifd/vkey_reader.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vkey/link/wire.h"

namespace vkey {

bool parsePort(const std::string& deviceName, std::uint16_t& port) {
  auto colon = deviceName.rfind(':');
  std::string text = colon == std::string::npos ? deviceName : deviceName.substr(colon + 1);
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0' || v == 0 || v > 0xFFFF) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

VkeyReader::~VkeyReader() { close(); }

bool VkeyReader::open(std::uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) return false;
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 1) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  return true;
}

void VkeyReader::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  dropKeyLocked();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

void VkeyReader::dropKeyLocked() {
  if (keyFd_ >= 0) {
    ::close(keyFd_);
    lostSincePoll_ = true;
  }
  keyFd_ = -1;
  atr_.clear();
}

bool VkeyReader::acceptLocked() {
  if (keyFd_ >= 0) return true;
  if (listenFd_ < 0) return false;
  int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  wire::setNoDelay(fd);
  keyFd_ = fd;
  return true;
}

bool VkeyReader::present() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (keyFd_ >= 0) {
    // The key never speaks unasked: anything readable means it went away.
    pollfd p{keyFd_, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return true;
    dropKeyLocked();
  }
  if (lostSincePoll_) {  // report the loss once before taking the key back
    lostSincePoll_ = false;
    return false;
  }
  return acceptLocked();
}

bool VkeyReader::fetchAtrLocked() {
  Bytes msg{wire::kAtr};
  if (!wire::sendMessage(keyFd_, msg) || !wire::readMessage(keyFd_, atr_, kAtrTimeoutMs) || atr_.empty()) {
    dropKeyLocked();
    return false;
  }
  return true;
}

bool VkeyReader::powerUp(bool reset, Bytes& atr) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!acceptLocked()) return false;
  Bytes msg{reset ? wire::kReset : wire::kPowerOn};
  if (!wire::sendMessage(keyFd_, msg)) {
    dropKeyLocked();
    return false;
  }
  if (!fetchAtrLocked()) return false;
  atr = atr_;
  return true;
}

void VkeyReader::powerDown() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (keyFd_ < 0) return;
  Bytes msg{wire::kPowerOff};
  if (!wire::sendMessage(keyFd_, msg)) dropKeyLocked();
}

bool VkeyReader::transmit(const Bytes& command, Bytes& response) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (keyFd_ < 0) return false;
  if (!wire::sendMessage(keyFd_, command) || !wire::readMessage(keyFd_, response, kAnswerTimeoutMs)) {
    dropKeyLocked();
    return false;
  }
  return true;
}

Bytes VkeyReader::atr() {
  std::lock_guard<std::mutex> lock(mutex_);
  return atr_;
}

}  // namespace vkey
