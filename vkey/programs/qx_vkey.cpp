// qx_vkey: a virtual key in a vpcd reader.
//
//   qx_vkey --port PORT --state FILE [--control SOCKET] [--host ADDR]
//           [--key-id N | --atr HEX] [--model plain|line|display | --devinfo TEXT]
//           [--serial TEXT] [--settings INI] [--line-signing-key PEM] [--confirm-timeout MS]
//
// --model / --devinfo: the device information text (the model the host
// recognises: "line" holds H57, the protected line; "display" holds R83T83);
// it replaces the state file's. --settings: the host's QuillVela.ini, whose
// [DeviceKey] and [Secrets] values personalise the key (defaults: the
// auxiliary library's). --line-signing-key: the maker's key that signs the
// line public key (default: the test key in platform/aux/testdata).
// --confirm-timeout: how long a key with a display waits for a press on
// confirm or cancel for a PIN operation (default 30000; 0: it does not ask).
//
// Connects to the vpcd reader on ADDR:PORT (default 127.0.0.1) and answers
// as a key whose lasting state is kept in FILE (missing: factory-new key),
// reconnecting whenever the reader drops it, until SIGTERM or SIGINT. The
// control channel (see vkey/control/control_commands.h) listens on SOCKET.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "vkey/control/control_commands.h"
#include "vkey/control/control_server.h"
#include "vkey/engine/engine.h"
#include "vkey/link/vpcd_link.h"

namespace {

std::atomic<bool> g_stop{false};

void onSignal(int) { g_stop = true; }

const char kUsage[] =
    "usage: qx_vkey --port PORT --state FILE [--control SOCKET] [--host ADDR]\n"
    "               [--key-id N | --atr HEX] [--model plain|line|display | --devinfo TEXT]\n"
    "               [--serial TEXT] [--settings INI] [--line-signing-key PEM] [--confirm-timeout MS]\n"
    "       qx_vkey --help\n"
    "A virtual key in a vpcd reader: connects to the reader on ADDR:PORT (default\n"
    "127.0.0.1) and answers as a key whose lasting state is kept in FILE (missing: a\n"
    "factory-new key), until SIGTERM or SIGINT.\n"
    "  --control SOCKET       the control channel (qx_vkeyctl) listens on SOCKET\n"
    "  --key-id N | --atr HEX the ATR: the test ATR of key N (0-255), or HEX\n"
    "  --model / --devinfo    the device information text: plain, line (protected line\n"
    "                         H57), display (R83T83), or TEXT (at most 63 characters)\n"
    "  --serial TEXT          the serial number (at most 32 characters)\n"
    "  --settings INI         the host's QuillVela.ini, whose [DeviceKey] and [Secrets]\n"
    "                         values personalise the key\n"
    "  --line-signing-key PEM the maker's key that signs the line public key\n"
    "  --confirm-timeout MS   how long a key with a display waits for a button (0: never)\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", statePath, controlPath, atrHex, model, devInfo, serial, settingsPath, signingKey;
  long port = -1, keyId = 0, confirmMs = -1;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    if (a == "--port") port = std::strtol(v.c_str(), nullptr, 10);
    else if (a == "--state") statePath = v;
    else if (a == "--control") controlPath = v;
    else if (a == "--host") host = v;
    else if (a == "--key-id") keyId = std::strtol(v.c_str(), nullptr, 10);
    else if (a == "--atr") atrHex = v;
    else if (a == "--model") model = v;
    else if (a == "--devinfo") devInfo = v;
    else if (a == "--serial") serial = v;
    else if (a == "--settings") settingsPath = v;
    else if (a == "--line-signing-key") signingKey = v;
    else if (a == "--confirm-timeout") confirmMs = std::strtol(v.c_str(), nullptr, 10);
    else return usage();
  }
  if (port <= 0 || port > 65535 || statePath.empty() || keyId < 0 || keyId > 255) return usage();
  if (!model.empty()) {
    auto text = vkey::KeyModel::named(model);
    if (!text || !devInfo.empty()) return usage();
    devInfo = *text;
  }
  if (devInfo.size() > 63 || serial.size() > 32 || confirmMs > 3600000) return usage();

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    vkey::EngineOptions options;
    options.statePath = statePath;
    if (!settingsPath.empty()) options.profile.settings = vkey::KeySettings::fromIniFile(settingsPath);
    if (!signingKey.empty()) options.profile.settings.lineSigningKeyPath = signingKey;
    options.profile.devInfo = devInfo;
    options.profile.serial = serial;
    if (confirmMs >= 0) options.profile.confirmTimeoutMs = static_cast<unsigned>(confirmMs);
    if (!atrHex.empty()) {
      auto atr = vkey::fromHex(atrHex);
      if (!atr || atr->size() < 2 || atr->size() > 33) return usage();
      options.atr = *atr;
    } else {
      options.atr = vkey::Engine::makeAtr(static_cast<std::uint8_t>(keyId));
    }
    vkey::Engine engine(options);
    vkey::VpcdLink link(engine, host, static_cast<std::uint16_t>(port));
    vkey::ControlCommands commands(engine);
    commands.setStatusExtra([&link] {
      return std::string("connected=") + (link.connected() ? "1" : "0") +
             " connections=" + std::to_string(link.connections()) + " inserted=" + (link.inserted() ? "1" : "0");
    });
    commands.setCardSlot([&link](bool inserted) { link.setInserted(inserted); });
    std::unique_ptr<vkey::ControlServer> server;
    std::thread controlThread;
    if (!controlPath.empty()) {
      server = std::make_unique<vkey::ControlServer>(commands, controlPath);
      controlThread = std::thread([&] { server->run(g_stop); });
    }
    std::fprintf(stderr, "qx_vkey: key %ld on %s:%ld, state %s, ATR %s\n", keyId, host.c_str(), port,
                 statePath.c_str(), vkey::toHex(engine.atr()).c_str());
    link.run(g_stop);
    if (controlThread.joinable()) controlThread.join();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qx_vkey: %s\n", e.what());
    return 1;
  }
  return 0;
}
