// Connects an engine to a vpcd virtual reader over TCP, the way a card sits
// in a reader: every message is a 2-byte big-endian length and that many
// bytes; a 1-byte message is a control (0 power off, 1 power on, 2 reset,
// 4 ATR request), a longer one a command APDU. Reconnects whenever vpcd
// drops the connection or is not there yet, until stopped. A key taken out
// of its reader (setInserted(false)) drops its connection, loses power and
// stays away until it is put back: the reader then sees its card leave.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "vkey/engine/engine.h"

namespace vkey {

class VpcdLink {
 public:
  VpcdLink(Engine& engine, std::string host, std::uint16_t port)
      : engine_(engine), host_(std::move(host)), port_(port) {}

  // Serves until `stop` becomes true (checked at least every 200 ms).
  void run(const std::atomic<bool>& stop);
  bool connected() const { return connected_; }
  // Takes the key out of its reader (false) or puts it back (true). Out, the
  // link ends its connection within one wait step and does not connect again.
  void setInserted(bool inserted) { inserted_ = inserted; }
  bool inserted() const { return inserted_; }
  std::uint64_t connections() const { return connections_; }

 private:
  int connect();
  // Serves one connection; returns when it ends or `stop` is set.
  void serve(int fd, const std::atomic<bool>& stop);

  Engine& engine_;
  std::string host_;
  std::uint16_t port_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> inserted_{true};
  std::atomic<std::uint64_t> connections_{0};
};

}  // namespace vkey
