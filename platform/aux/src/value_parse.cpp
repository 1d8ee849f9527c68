// value_parse.cpp - number and byte-string parsing for INI values.
#include "value_parse.h"

#include <limits>

namespace qxaux {
namespace {

// Accepts all hexadecimal digits whatever the number base; ParseMagnitude refuses 'a' to 'f' in
// decimal text by comparing the digit with base.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool HasHexPrefix(std::string_view t) {
    return t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
}

// The magnitude of a decimal or 0x number, refusing anything above limit.
std::optional<std::uint64_t> ParseMagnitude(std::string_view text, std::uint64_t limit) {
    unsigned base = 10;
    if (HasHexPrefix(text)) {
        base = 16;
        text.remove_prefix(2);
    }
    // Catches empty text and also a bare "0x", which has nothing left once the prefix is removed.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = HexDigit(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
        if (value > (limit - static_cast<unsigned>(digit)) / base) return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
    }
    return value;
}

}  // namespace

std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t maxValue) {
    return ParseMagnitude(text, maxValue);
}

// The negative side reaches one further than the positive: "-9223372036854775808" is valid, the
// same number without the sign is not. A second '-' is refused because it is no digit.
std::optional<std::int64_t> ParseSigned64(std::string_view text) {
    constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
    if (!text.empty() && text.front() == '-') {
        auto magnitude = ParseMagnitude(text.substr(1), kMaxPositive + 1);
        if (!magnitude) return std::nullopt;
        // This magnitude does not fit into int64_t, so it cannot be converted and then negated
        // like the others.
        if (*magnitude == kMaxPositive + 1) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(*magnitude);
    }
    auto magnitude = ParseMagnitude(text, kMaxPositive);
    if (!magnitude) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
}

std::optional<std::vector<unsigned char>> ParseHexBytes(std::string_view text) {
    if (HasHexPrefix(text)) text.remove_prefix(2);
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 2);  // no reallocation: no stray copies of secrets
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // Separators are skipped only between bytes: "DF AE" gives two bytes, but "D F" fails
        // because the blank stands where the second digit belongs.
        if (c == ' ' || c == '\t' || c == ':') {
            ++i;
            continue;
        }
        // A single digit left at the end is an error, not a short byte: "ABC" yields AB and then
        // fails on C.
        if (i + 1 >= text.size()) return std::nullopt;
        int high = HexDigit(c), low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
        i += 2;
    }
    // Empty text, a bare prefix and separators alone are refused, so a result holds at least one
    // byte.
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

}  // namespace qxaux
