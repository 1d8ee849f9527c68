// The key's asymmetric commands: RSA and SM2 key generation into key files,
// RSA private and public operations, SM2 signing, verification, encryption
// and decryption (C1 || C3 || C2), the import of key pairs and session keys,
// the export of the session key, the temporary public key, and the SM2 key
// exchange. Private keys never leave the key.
#pragma once

#include "vkey/engine/dispatcher.h"

namespace vkey {

class AsymModule : public CommandModule {
 public:
  static constexpr std::uint8_t kGenerateRsa = 0xCE;
  static constexpr std::uint8_t kGenerateSm2 = 0x4E;
  static constexpr std::uint8_t kRsaPrivate = 0xC2;
  static constexpr std::uint8_t kRsaPublic = 0xC4;
  static constexpr std::uint8_t kRsaDecrypt = 0xC8;
  static constexpr std::uint8_t kSm2Sign = 0x42;
  static constexpr std::uint8_t kSm2Verify = 0x48;
  static constexpr std::uint8_t kSm2Encrypt = 0x56;
  static constexpr std::uint8_t kSm2Decrypt = 0x54;
  static constexpr std::uint8_t kImportKeyPair = 0x4A;
  static constexpr std::uint8_t kImportSm2Key = 0x4D;
  static constexpr std::uint8_t kImportSessionKey = 0x98;
  static constexpr std::uint8_t kExportSessionKey = 0x4C;
  static constexpr std::uint8_t kLoadTemporaryKey = 0x9E;
  static constexpr std::uint8_t kKeyExchange = 0x4B;

  // Bytes of the agreed key that the key exchange leaves as the session key.
  static constexpr std::size_t kAgreedKeyLength = 16;
  static constexpr std::size_t kMaxSm2Plaintext = 1951;

  void install(Dispatcher& dispatcher) override;

  static ResponseApdu generateRsa(CommandContext& ctx, const CommandApdu& cmd);
  static ResponseApdu generateSm2(CommandContext& ctx, const CommandApdu& cmd);
  static ResponseApdu rsaPrivate(CommandContext& ctx, const CommandApdu& cmd);
  static ResponseApdu rsaPublic(CommandContext& ctx, const CommandApdu& cmd);
  static ResponseApdu sm2Sign(CommandContext& ctx, const CommandApdu& cmd);
  static ResponseApdu sm2Verify(CommandContext& ctx, const CommandApdu& cmd);
  static ResponseApdu sm2Encrypt(CommandContext& ctx, const CommandApdu& cmd);
  static ResponseApdu sm2Decrypt(CommandContext& ctx, const CommandApdu& cmd);
  static ResponseApdu importKeyPair(CommandContext& ctx, const CommandApdu& cmd);
  static ResponseApdu importSm2Key(CommandContext& ctx, const CommandApdu& cmd);
  static ResponseApdu importSessionKey(CommandContext& ctx, const CommandApdu& cmd);
  static ResponseApdu exportSessionKey(CommandContext& ctx, const CommandApdu& cmd);
  static ResponseApdu loadTemporaryKey(CommandContext& ctx, const CommandApdu& cmd);
  static ResponseApdu keyExchange(CommandContext& ctx, const CommandApdu& cmd);
};

}  // namespace vkey
