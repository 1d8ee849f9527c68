// Transaction signing on a key with a display (80 2A 9E EE, one TLV item:
// tag, 16-bit length, value). The host sends a header (06) with the key, the
// algorithm code, the timeout, the block count, the data length and a MAC,
// then the data in numbered blocks (08). The key checks the MAC (the first 8
// bytes of the SM4 CBC-MAC, zero IV, under the application's transaction key
// "key.F6FF", over the digest of the data), then waits for the person at the
// key: a fetch (09) answers D100 while nobody has pressed, D102 after cancel,
// D107 once the timeout has passed, and the signature after confirm. Cancel
// (07) drops the transaction. The display language (0A) is the line module's.
// The virtual key shows nothing; the presses come through its control channel.
#pragma once

#include <chrono>

#include "vkey/engine/dispatcher.h"

namespace vkey {

class TradeModule : public CommandModule {
 public:
  static constexpr std::uint8_t kDisplay = 0x2A;
  static constexpr std::uint8_t kHeaderTag = 0x06;
  static constexpr std::uint8_t kCancelTag = 0x07;
  static constexpr std::uint8_t kBlockTag = 0x08;
  static constexpr std::uint8_t kFetchTag = 0x09;
  static constexpr std::uint8_t kLanguageTag = 0x0A;
  static constexpr std::size_t kHeaderLength = 20;
  static constexpr std::size_t kBlockLength = 1920;
  static constexpr std::size_t kMaxData = 4 * 1024 * 1024;
  // A fetch waits this long for a press before it answers "pending", so
  // that a polling host does not spin.
  static constexpr std::chrono::milliseconds kFetchWait{100};

  void install(Dispatcher& dispatcher) override;
  static ResponseApdu run(CommandContext& ctx, const CommandApdu& cmd);
};

}  // namespace vkey
