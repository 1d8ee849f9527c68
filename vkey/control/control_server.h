// Serves the control channel on a Unix stream socket at a file path; any
// number of clients, each sending request lines (see control_commands.h).
#pragma once

#include <atomic>
#include <string>

#include "vkey/control/control_commands.h"

namespace vkey {

class ControlServer {
 public:
  // Binds the socket (replacing a stale one, mode 0600); throws on failure.
  ControlServer(ControlCommands& commands, std::string path);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Serves until `stop` becomes true (checked at least every 200 ms).
  void run(const std::atomic<bool>& stop);

 private:
  ControlCommands& commands_;
  std::string path_;
  int listenFd_ = -1;
};

}  // namespace vkey
