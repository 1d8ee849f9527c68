// poll()-driven Unix-socket server of the control channel.
#include "vkey/control/control_server.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace vkey {

namespace {
constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kMaxClients = 32;

bool sendAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

ControlServer::ControlServer(ControlCommands& commands, std::string path)
    : commands_(commands), path_(std::move(path)) {
  sockaddr_un addr{};
  if (path_.empty() || path_.size() >= sizeof addr.sun_path)
    throw std::runtime_error("control socket path empty or too long: " + path_);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  ::unlink(path_.c_str());
  const mode_t old = ::umask(077);
  const bool bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const int err = errno;
  ::umask(old);
  if (!bound || ::listen(listenFd_, 16) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("cannot listen on " + path_ + ": " + std::strerror(bound ? errno : err));
  }
}

ControlServer::~ControlServer() {
  ::close(listenFd_);
  ::unlink(path_.c_str());
}

void ControlServer::run(const std::atomic<bool>& stop) {
  std::map<int, std::string> clients;  // fd -> unfinished input
  while (!stop) {
    std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
    for (const auto& c : clients) fds.push_back({c.first, POLLIN, 0});
    int r = ::poll(fds.data(), fds.size(), 200);
    if (r <= 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        if (clients.size() >= kMaxClients) ::close(fd);
        else clients[fd];
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      char buf[1024];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      bool keep = n > 0;
      std::string& input = clients[fd];
      if (keep) input.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; keep && (nl = input.find('\n')) != std::string::npos;) {
        std::string line = input.substr(0, nl);
        input.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        keep = sendAll(fd, commands_.handle(line));
      }
      if (input.size() > kMaxLine) keep = false;
      if (!keep) {
        ::close(fd);
        clients.erase(fd);
      }
    }
  }
  for (const auto& c : clients) ::close(c.first);
}

}  // namespace vkey
