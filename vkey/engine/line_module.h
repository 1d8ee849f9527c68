// The protected line of keys whose device information holds "H57": the line
// commands (80 EF), the display language (80 2A), and the filter that
// unwraps commands arriving on a line's logical channel and wraps their
// answers.
//
// Line commands: 80 EF 00 00 04 ID (ID = the host process's identifier)
// answers (1 when the key holds a line key for ID, else 0; line ID); 80 EF 01
// 00 the line public key (135 bytes, RSA-1024 key-file form), 80 EF 01 01 its
// signature by the maker's line signing key (PKCS#1 v1.5, SHA-1, least
// significant byte first); 80 EF 02 01 87 sets the line key (line ID, ID, the
// 16-byte key RSA-enciphered with PKCS#1 v1.5 type 2, CRC-16/XMODEM over line
// ID, ID and key); 80 EF 03 00 05 line ID and ID closes the line. Line IDs are
// 1 to 19 (the logical channels), handed out lowest first, and live until
// the key is reset or powered off.
//
// Wrapped commands: CLA carries the line ID as logical channel (ISO 7816-4),
// INS P1 P2 are RC4-enciphered under the line key, and so, with a fresh
// keystream, is the body after P3 (after the extended length when P3 is 0).
// The answer (data and status word) is RC4-enciphered whole, fresh keystream.
#pragma once

#include <memory>

#include "vkey/engine/dispatcher.h"

namespace vkey {

class LineModule : public CommandModule {
 public:
  static constexpr std::uint8_t kLine = 0xEF;
  static constexpr std::uint8_t kLanguage = 0x2A;
  static constexpr std::uint8_t kMaxLineId = 19;

  void install(Dispatcher& dispatcher) override;

  // 80 2A 9E EE 04 0A 00 01 LL: sets the display language (other tags of
  // INS 2A belong to transaction signing, which hands tag 0A here).
  static ResponseApdu language(CommandContext& ctx, const CommandApdu& cmd);
  // The line's logical channel in a CLA byte (0 for none).
  static std::uint8_t channelOf(std::uint8_t cla);
  // The CLA byte as the host had it before it put the channel in.
  static std::uint8_t plainClass(std::uint8_t cla, std::uint8_t channel);
  // The host's channel coding of CLA (for tests).
  static std::uint8_t channelClass(std::uint8_t cla, std::uint8_t channel);
  // Deciphers a wrapped command (CLA left as it is).
  static Bytes unwrapCommand(const Bytes& key, const Bytes& raw);
  // The line public key in key-file form, generating the line key pair on
  // first use (kept in the MF records); nothing when it cannot be made.
  static std::optional<Bytes> linePublicKey(CommandContext& ctx);
};

}  // namespace vkey
