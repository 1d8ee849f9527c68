// value_parse.h - typed values of INI settings: numbers and hexadecimal bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qxaux {

// Decimal ("300") or hexadecimal with 0x ("0x4D01"); at most maxValue.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t maxValue);

// As ParseUnsigned with an optional leading '-'; the full int64_t range.
std::optional<std::int64_t> ParseSigned64(std::string_view text);

// Hexadecimal bytes ("DFAE8C...", "df:ae:8c", "DF AE 8C", optional 0x in
// front): two digits a byte, blanks and ':' allowed between bytes.
std::optional<std::vector<unsigned char>> ParseHexBytes(std::string_view text);

}  // namespace qxaux
