// One reader of the test reader driver: listens on a TCP port of the
// loopback for a virtual key (qx_vkey) to connect, and exchanges power
// controls, ATRs and APDUs with it in card-link messages.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "vkey/engine/bytes.h"

namespace vkey {

class VkeyReader {
 public:
  // How long a command may take on the key (covers slow-answer faults and
  // keys waiting for a button press).
  static constexpr int kAnswerTimeoutMs = 300000;
  // How long the key may take to hand over its ATR.
  static constexpr int kAtrTimeoutMs = 10000;

  ~VkeyReader();

  // Listens on 127.0.0.1:port; false when the port cannot be had.
  bool open(std::uint16_t port);
  void close();

  // True while a key is connected (accepts a waiting one first). After a
  // connection broke, the first call answers false even when the key is back
  // already, so that pcscd sees the key leave and powers it up anew.
  bool present();
  // Powers the key up (or resets it) and fetches its ATR.
  bool powerUp(bool reset, Bytes& atr);
  void powerDown();
  bool transmit(const Bytes& command, Bytes& response);
  Bytes atr();

 private:
  bool acceptLocked();
  void dropKeyLocked();
  bool fetchAtrLocked();

  std::mutex mutex_;
  int listenFd_ = -1;
  int keyFd_ = -1;
  Bytes atr_;
  bool lostSincePoll_ = false;
};

// Parses a DEVICENAME of the form "anything:PORT" (PORT decimal or 0x-hex).
bool parsePort(const std::string& deviceName, std::uint16_t& port);

}  // namespace vkey
