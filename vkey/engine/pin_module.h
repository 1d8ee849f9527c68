// The key's PIN commands: verify (00 20 01 RR) with a challenge response and
// the enciphered PIN, status (00 20 80 RR), change (84 24 00 RR), unblock
// (84 2C RR AA), set by the authorisation PIN (84 E5 00 00) and clearing an
// application's verified PINs (00 2B 00 00 02 DF).
//
// Proofs, over the last 16-byte challenge c, with K(P) = the first 16 bytes
// of SHA-256 over PIN P:
//   verify: SM4-ECB(K(P), c) and SM4-ECB(c, P zero-padded to 16 bytes);
//   change/unblock/set: SM4-ECB under K of the authorising PIN over
//     (16 + n, c, new PIN of n bytes, 0x80, zeros to whole blocks), then the
//     first 4 bytes of the SM4 CBC-MAC (IV c, key K) over header, Lc, proof.
// A wrong proof counts a try of the authorising PIN: 63Cx with x tries left,
// 63C0 on the last, 6983 for a locked PIN. The user PIN cannot be changed to
// the default user PIN (6884).
//
// A key with a display whose confirmation time is set (MF record
// "dev.confirm", control "confirm MS") asks its user to confirm a change,
// unblock or set, and a verification when no more than kLowTries tries are
// left, before it looks at the proof: a press on confirm goes on, cancel
// answers 6202, no press within the confirmation time 6201. A press made
// before the command counts.
#pragma once

#include "vkey/engine/dispatcher.h"

namespace vkey {

class PinModule : public CommandModule {
 public:
  static constexpr std::uint8_t kVerify = 0x20;
  static constexpr std::uint8_t kChange = 0x24;
  static constexpr std::uint8_t kUnblock = 0x2C;
  static constexpr std::uint8_t kSet = 0xE5;
  static constexpr std::uint8_t kClear = 0x2B;
  static constexpr std::uint8_t kUserRole = 0x02;
  static constexpr std::uint8_t kAdminRole = 0x01;
  static constexpr std::size_t kMaxPin = 32;
  static constexpr std::uint8_t kLowTries = 2;
  static constexpr std::uint16_t kTimedOut = 0x6201;
  static constexpr std::uint16_t kCancelled = 0x6202;

  void install(Dispatcher& dispatcher) override;
};

}  // namespace vkey
