// Writing keys and PIN objects into the current DF (84 D4 under secure
// messaging, 80 D4 in clear), the device-authentication key (84 D4 39 02)
// and device authentication (00 82 01 01).
//
// Secure messaging (84 D4): the host takes a 16-byte challenge, enciphers
// the block (record length, record, 0x80, zeros to whole 16 bytes) with SM4
// in ECB mode and closes the command with the first 4 bytes of the SM4
// CBC-MAC (IV = the challenge) over header, Lc and the enciphered block.
// Key: the current DF's secure-messaging key (record key.F901), or the
// nearest one above it; for the device-authentication key always the MF's.
//
// Records: P1 01, P2 00: a key, 5 header bytes (type, use, change, id, retry)
// then the key; P1 01, P2 = PIN role (01 administrator, 02 user): a PIN, 10
// header bytes (FA, use, change, follow-up security state, retry count in
// both nibbles, 5 more) then the PIN.
#pragma once

#include "vkey/engine/dispatcher.h"

namespace vkey {

class KeyWriteModule : public CommandModule {
 public:
  static constexpr std::uint8_t kWriteKey = 0xD4;
  static constexpr std::uint8_t kDeviceAuth = 0x82;
  static constexpr std::uint8_t kDevAuthKeyP1 = 0x39;
  static constexpr std::uint8_t kDevAuthKeyP2 = 0x02;
  static constexpr std::size_t kMaxPin = 32;

  void install(Dispatcher& dispatcher) override;
};

}  // namespace vkey
