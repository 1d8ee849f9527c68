// Unix-socket client of the control channel.
#include "vkey/control/control_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vkey {

namespace {
std::string insTail(std::optional<std::uint8_t> ins) {
  if (!ins) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, " ins %02X", *ins);
  return buf;
}
}  // namespace

ControlClient::ControlClient(std::string socketPath) : path_(std::move(socketPath)) { connect(); }

ControlClient::~ControlClient() {
  if (fd_ >= 0) ::close(fd_);
}

void ControlClient::connect() {
  sockaddr_un addr{};
  if (path_.size() >= sizeof addr.sun_path) throw std::runtime_error("control socket path too long");
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::string err = std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("cannot reach virtual key at " + path_ + ": " + err);
  }
}

std::vector<std::string> ControlClient::request(const std::string& line, std::string* value) {
  if (line.find('\n') != std::string::npos) throw std::runtime_error("request holds a newline");
  const std::string msg = line + "\n";
  for (std::size_t done = 0; done < msg.size();) {
    ssize_t n = ::send(fd_, msg.data() + done, msg.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("control channel closed");
    done += static_cast<std::size_t>(n);
  }
  std::vector<std::string> lines;
  for (;;) {
    std::size_t nl;
    while ((nl = input_.find('\n')) == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) throw std::runtime_error("control channel: no answer");
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("control channel closed");
      input_.append(buf, static_cast<std::size_t>(n));
    }
    std::string l = input_.substr(0, nl);
    input_.erase(0, nl + 1);
    if (l == ".") break;
    lines.push_back(std::move(l));
  }
  if (lines.empty()) throw std::runtime_error("control channel: empty reply");
  const std::string head = lines.front();
  lines.erase(lines.begin());
  if (head.rfind("ERR", 0) == 0) throw std::runtime_error("virtual key refused '" + line + "': " + head);
  if (head.rfind("OK", 0) != 0) throw std::runtime_error("control channel: bad reply " + head);
  if (value) *value = head.size() > 3 ? head.substr(3) : std::string();
  return lines;
}

std::string ControlClient::status() {
  std::string v;
  request("status", &v);
  return v;
}

std::uint64_t ControlClient::statusField(const std::string& name) {
  std::istringstream in(status());
  for (std::string field; in >> field;) {
    if (field.rfind(name + "=", 0) == 0) return std::stoull(field.substr(name.size() + 1));
  }
  throw std::runtime_error("no status field " + name);
}

std::string ControlClient::display() {
  std::string v;
  request("display", &v);
  return v;
}

static std::string timesTail(unsigned times) { return times == 1 ? std::string() : " times " + std::to_string(times); }

void ControlClient::failNext(std::uint16_t statusWord, std::optional<std::uint8_t> ins, unsigned times) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "fault sw %04X", statusWord);
  request(buf + insTail(ins) + timesTail(times));
}

void ControlClient::failAfter(unsigned after, std::uint16_t statusWord) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "fault sw %04X after %u times 0", statusWord, after);
  request(buf);
}

void ControlClient::answerNext(const Bytes& raw, std::optional<std::uint8_t> ins, unsigned times) {
  request("fault answer " + (raw.empty() ? std::string("-") : toHex(raw)) + insTail(ins) + timesTail(times));
}

std::string ControlClient::model() {
  std::string v;
  request("model", &v);
  return v;
}

std::string ControlClient::pinState(const std::string& dfPath, int role) {
  std::string v;
  request("pin " + dfPath + " " + std::to_string(role), &v);
  return v;
}

void ControlClient::makeApplication(const std::string& dfId, const std::string& userPin, const std::string& soPin,
                                    int tries, bool userPinChanged) {
  request("mkapp " + dfId + " " + (userPin.empty() ? std::string("-") : userPin) + " " + soPin + " " +
          std::to_string(tries) + " " + (userPinChanged ? "1" : "0"));
}

void ControlClient::dropNext(std::optional<std::uint8_t> ins) { request("fault drop" + insTail(ins)); }

void ControlClient::delayNext(unsigned ms, std::optional<std::uint8_t> ins) {
  request("fault delay " + std::to_string(ms) + insTail(ins));
}

std::vector<LoggedApdu> ControlClient::apduLog() {
  std::vector<LoggedApdu> out;
  for (const std::string& l : request("log")) {
    std::istringstream in(l);
    std::string cmd, rsp, innerCmd, innerRsp;
    in >> cmd >> rsp >> innerCmd >> innerRsp;
    auto c = fromHex(cmd);
    auto r = rsp == "-" ? std::optional<Bytes>(Bytes{}) : fromHex(rsp);
    auto ic = fromHex(innerCmd);
    auto ir = fromHex(innerRsp);
    if (!c || !r || !ic || !ir) throw std::runtime_error("control channel: bad log line " + l);
    out.push_back(LoggedApdu{*c, *r, *ic, *ir});
  }
  return out;
}

void ControlClient::setChaining(const std::string& style, std::size_t limit) {
  request("chain " + style + " " + std::to_string(limit));
}

void ControlClient::makeDf(const std::string& path, const Bytes& name) {
  request("mkdf " + path + (name.empty() ? "" : " " + toHex(name)));
}

void ControlClient::makeEf(const std::string& path, std::size_t size) {
  request("mkef " + path + " " + std::to_string(size));
}

Bytes ControlClient::readEf(const std::string& path) {
  std::string v;
  request("cat " + path, &v);
  auto b = fromHex(v);
  if (!b) throw std::runtime_error("control channel: bad file content");
  return *b;
}

void ControlClient::remove(const std::string& path) { request("rm " + path); }

}  // namespace vkey
