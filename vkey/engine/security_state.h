// The key's security level in the current DF and the access bytes of file
// templates that it is checked against.
//
// A template's access byte XY (high nibble X, low nibble Y) is met when
// Y <= level <= X. Keys of this family need no external authentication, so
// the level is 1 without a PIN; a verified administrator PIN gives 2, a
// verified user PIN 3 (the follow-up states of their PIN records). So F0 and
// F1 are free, F3 needs the user PIN, 33 the user PIN alone, EF and FF are
// never met.
#pragma once

#include <cstdint>

#include "vkey/engine/command_context.h"

namespace vkey {

constexpr std::uint8_t kNoPinLevel = 1;
constexpr std::uint8_t kAdminPinLevel = 2;
constexpr std::uint8_t kUserPinLevel = 3;

std::uint8_t securityLevel(CommandContext& ctx);
bool accessAllowed(std::uint8_t right, std::uint8_t level);
inline bool accessAllowed(CommandContext& ctx, std::uint8_t right) {
  return accessAllowed(right, securityLevel(ctx));
}

}  // namespace vkey
