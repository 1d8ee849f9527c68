// The generic ISO 7816-4 core: SELECT, READ BINARY, UPDATE BINARY and
// GET CHALLENGE. (GET RESPONSE belongs to the engine, which keeps the
// chained answers.)
#pragma once

#include "vkey/engine/dispatcher.h"

namespace vkey {

class IsoCoreModule : public CommandModule {
 public:
  static constexpr std::uint8_t kSelect = 0xA4;
  static constexpr std::uint8_t kReadBinary = 0xB0;
  static constexpr std::uint8_t kUpdateBinary = 0xD6;
  static constexpr std::uint8_t kGetChallenge = 0x84;

  void install(Dispatcher& dispatcher) override;

  static ResponseApdu select(CommandContext& ctx, const CommandApdu& cmd);
  static ResponseApdu readBinary(CommandContext& ctx, const CommandApdu& cmd);
  static ResponseApdu updateBinary(CommandContext& ctx, const CommandApdu& cmd);
  static ResponseApdu getChallenge(CommandContext& ctx, const CommandApdu& cmd);

  // The answer to a successful SELECT: one byte for the kind of file (0x38 DF,
  // 0x01 transparent EF), then the file size, 16 bits, high byte first
  // (0 for a DF).
  static Bytes selectAnswer(const FileNode& node);
};

}  // namespace vkey
