// Command and response APDUs (ISO 7816-4, short and extended length fields)
// and the status words the virtual key answers with.
#pragma once

#include <cstdint>
#include <optional>

#include "vkey/engine/bytes.h"

namespace vkey {

namespace sw {
constexpr std::uint16_t kOk = 0x9000;
constexpr std::uint16_t kWarnEndOfFile = 0x6282;
constexpr std::uint16_t kMemoryFailure = 0x6581;
constexpr std::uint16_t kWrongLength = 0x6700;
constexpr std::uint16_t kIncompatibleFile = 0x6981;
constexpr std::uint16_t kSecurityNotSatisfied = 0x6982;
constexpr std::uint16_t kConditionsNotSatisfied = 0x6985;
constexpr std::uint16_t kNoCurrentEf = 0x6986;
constexpr std::uint16_t kWrongData = 0x6A80;
constexpr std::uint16_t kFileNotFound = 0x6A82;
constexpr std::uint16_t kNotEnoughMemory = 0x6A84;
constexpr std::uint16_t kWrongP1P2 = 0x6A86;
constexpr std::uint16_t kFileExists = 0x6A89;
constexpr std::uint16_t kOffsetOutside = 0x6B00;
constexpr std::uint16_t kInsNotSupported = 0x6D00;
constexpr std::uint16_t kClaNotSupported = 0x6E00;
constexpr std::uint16_t kNoDiagnosis = 0x6F00;
}  // namespace sw

struct CommandApdu {
  std::uint8_t cla = 0;
  std::uint8_t ins = 0;
  std::uint8_t p1 = 0;
  std::uint8_t p2 = 0;
  Bytes data;              // the command data field (Lc bytes)
  bool hasLe = false;      // an Le field was present
  std::size_t ne = 0;      // expected response length (Le 0 means 256 / 65536)
  bool extended = false;   // the length fields were in extended form

  std::uint16_t p1p2() const { return static_cast<std::uint16_t>((p1 << 8) | p2); }

  // Parses a command APDU; nothing when its length fields do not match its size.
  static std::optional<CommandApdu> parse(const Bytes& raw);
  // Encodes the command, choosing short or extended fields as needed.
  Bytes encode() const;
};

struct ResponseApdu {
  Bytes data;
  std::uint16_t sw = sw::kOk;

  static ResponseApdu status(std::uint16_t s) { return ResponseApdu{{}, s}; }
  static ResponseApdu ok(Bytes d) { return ResponseApdu{std::move(d), sw::kOk}; }
  Bytes encode() const;
};

}  // namespace vkey
