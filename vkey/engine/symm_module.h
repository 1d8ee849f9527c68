// The key's symmetric engine: key loading, IV and en/decryption in ECB or
// CBC for AES (INS 86), SM1 (79) and SSF33 (78), and the general instruction
// 66 that some keys take in their place. SM1 and SSF33 are unpublished: this
// key answers them with SM4.
//
// P1 of en/decryption: the algorithm's base (AES 00, SM1/SSF33 10), +01 to
// decrypt, +80 for CBC; P2 FF. Key loading: AES P1 02, SM1/SSF33 P1 15, P2 FF,
// 16 key bytes. IV: P1 40, P2 00, one block. INS 66 runs the algorithm of the
// last loaded key (SM4 for a key that was unwrapped or agreed).
#pragma once

#include "vkey/engine/dispatcher.h"

namespace vkey {

class SymmModule : public CommandModule {
 public:
  static constexpr std::uint8_t kAes = 0x86;
  static constexpr std::uint8_t kSm1 = 0x79;
  static constexpr std::uint8_t kSsf33 = 0x78;
  static constexpr std::uint8_t kGeneral = 0x66;

  void install(Dispatcher& dispatcher) override;
  static ResponseApdu run(CommandContext& ctx, const CommandApdu& cmd);
};

}  // namespace vkey
