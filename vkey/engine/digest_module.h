// SM3 on the key (80 AB): a message in one command (P2 00), or a stream of
// blocks (P2 3F first, BF between, 80 last) holding the message followed by
// its length in bytes as 4 bytes big-endian. The answer is the digest, which
// the key also keeps for an SM2 signature sent without data.
#pragma once

#include <optional>

#include "vkey/engine/dispatcher.h"

namespace vkey {

class DigestModule : public CommandModule {
 public:
  static constexpr std::uint8_t kDigest = 0xAB;
  static constexpr std::uint8_t kWhole = 0x00;
  static constexpr std::uint8_t kFirst = 0x3F;
  static constexpr std::uint8_t kMiddle = 0xBF;
  static constexpr std::uint8_t kLast = 0x80;
  // Longest message the key hashes in blocks.
  static constexpr std::size_t kMaxStream = 4 * 1024 * 1024;

  void install(Dispatcher& dispatcher) override;
  static ResponseApdu digest(CommandContext& ctx, const CommandApdu& cmd);

  // The digest of the last completed 80 AB, taken once.
  static std::optional<Bytes> takeLastDigest(CommandContext& ctx);
};

}  // namespace vkey
