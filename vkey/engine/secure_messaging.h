// Checks shared by the key's secure-messaging commands (key writing, PIN
// change, unblock and set): the single-use challenge, the 4-byte SM4 CBC-MAC
// that closes the command, and the 0x80 padding of an enciphered block.
#pragma once

#include <optional>

#include "vkey/engine/apdu.h"
#include "vkey/engine/command_context.h"

namespace vkey {
namespace sm {

constexpr std::uint16_t kMacWrong = 0x6988;  // secure-messaging data objects incorrect
constexpr std::size_t kMacSize = 4;

// The last GET CHALLENGE answer when it is `size` bytes long; any challenge
// is used up by the command that asks for it.
std::optional<Bytes> takeChallenge(CommandContext& ctx, std::size_t size);

// True when the command's last 4 data bytes are the first 4 bytes of the
// SM4 CBC-MAC (IV `iv`, key `key`) over everything before them as sent
// (header, Lc, data).
bool macMatches(const Bytes& key, const Bytes& iv, const CommandApdu& cmd);

// The first `contentLength` bytes of a block padded with 0x80 and zeros to
// the next whole 16 bytes (a full block when already whole); nothing when
// the block is not exactly that.
std::optional<Bytes> unpad(const Bytes& block, std::size_t contentLength);

}  // namespace sm
}  // namespace vkey
