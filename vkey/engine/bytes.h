// Byte strings and their hexadecimal text form, used throughout the virtual key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vkey {

using Bytes = std::vector<std::uint8_t>;

// Upper-case hexadecimal, two digits a byte, no separators.
std::string toHex(const std::uint8_t* data, std::size_t len);
inline std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

// Parses hexadecimal text; blanks and ':' between digit pairs are ignored.
// Returns nothing for an odd number of digits or a character that is not a digit.
std::optional<Bytes> fromHex(std::string_view text);

inline std::uint16_t getU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline void putU16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace vkey
