// qx_vkeyctl: talks to a virtual key's control channel.
//
//   qx_vkeyctl SOCKET REQUEST...          send one request, print the reply
//   qx_vkeyctl SOCKET wait-atr N [MS]     wait (default 10000 ms) until the key has
//                                         answered at least N ATR requests
//
// Requests are listed in vkey/control/control_commands.h (e.g. status,
// press confirm, fault sw 6A82, log, factory-reset). Exit status: 0 done,
// 1 refused or unreachable, 2 usage.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "vkey/control/control_client.h"

namespace {

int waitAtr(const std::string& socket, unsigned long wanted, unsigned long timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string last = "no answer";
  for (;;) {
    try {
      vkey::ControlClient client(socket);
      for (;;) {
        if (client.statusField("atr_requests") >= wanted) return 0;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      last = client.status();
    } catch (const std::exception& e) {
      last = e.what();
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fprintf(stderr, "qx_vkeyctl: %s: fewer than %lu ATR requests (%s)\n", socket.c_str(), wanted,
               last.c_str());
  return 1;
}

const char kUsage[] =
    "usage: qx_vkeyctl SOCKET REQUEST...\n"
    "       qx_vkeyctl SOCKET wait-atr N [MS]\n"
    "       qx_vkeyctl --help\n"
    "Sends one request to a virtual key's control channel SOCKET (qx_vkey --control)\n"
    "and prints the reply; wait-atr waits (default 10000 ms) until the key has\n"
    "answered at least N ATR requests. Requests: status, press confirm|cancel,\n"
    "fault sw XXXX, log, factory-reset, mkapp DFID USER-PIN|- SO-PIN, ... (see\n"
    "vkey/control/control_commands.h). Exit status: 0 done, 1 refused or\n"
    "unreachable, 2 usage.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string socket = argv[1];
  if (std::string(argv[2]) == "wait-atr") {
    if (argc < 4 || argc > 5) return 2;
    return waitAtr(socket, std::strtoul(argv[3], nullptr, 10),
                   argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 10000);
  }
  std::string line;
  for (int i = 2; i < argc; ++i) line += (i > 2 ? " " : "") + std::string(argv[i]);
  try {
    vkey::ControlClient client(socket);
    std::string value;
    auto lines = client.request(line, &value);
    if (!value.empty()) std::printf("%s\n", value.c_str());
    for (const auto& l : lines) std::printf("%s\n", l.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qx_vkeyctl: %s\n", e.what());
    return 1;
  }
  return 0;
}
