// Symmetric engine of the key.
#include "vkey/engine/symm_module.h"

#include "vkey/engine/block_cipher.h"
#include "vkey/engine/key_store.h"
#include "vkey/engine/session_key.h"

namespace vkey {

namespace {

// Serves four cipher instructions through one entry point, where P1 decides between setting the
// IV, loading a key and running the cipher. The steps share the session: loading leaves the key
// and an algorithm marker there, and setting the IV leaves one block. A key must therefore be in
// the session before any en/decryption, and an IV before CBC.
constexpr std::uint8_t kKeyClass = 0x80;
constexpr std::uint8_t kSetIv = 0x40;
constexpr std::uint8_t kDecrypt = 0x01;
constexpr std::uint8_t kCbc = 0x80;
constexpr std::uint8_t kAesLoad = 0x02;
constexpr std::uint8_t kSm1Load = 0x15;
constexpr std::size_t kBlock = 16;
const char kAlgorithm[] = "symm.algorithm";  // 1 byte: 1 AES, 0 SM4
const char kIv[] = "symm.iv";

ResponseApdu status(std::uint16_t s) { return ResponseApdu::status(s); }

BlockAlg algorithmFor(CommandContext& ctx, std::uint8_t ins) {
  if (ins == SymmModule::kAes) return BlockAlg::Aes128;
  if (ins != SymmModule::kGeneral) return BlockAlg::Sm4;
  // INS 66 does not name its cipher, so the marker left by loadKey decides; without one it is SM4.
  auto it = ctx.session().values.find(kAlgorithm);
  return it != ctx.session().values.end() && it->second == Bytes{1} ? BlockAlg::Aes128 : BlockAlg::Sm4;
}

ResponseApdu loadKey(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p2 != 0xFF) return status(sw::kWrongP1P2);
  if (cmd.data.size() != 16) return status(sw::kWrongLength);
  setSessionKey(ctx, qx::SecureBytes(cmd.data.begin(), cmd.data.end()));
  const bool aes = cmd.ins == SymmModule::kAes || (cmd.ins == SymmModule::kGeneral && cmd.p1 == kAesLoad);
  // Recorded for each instruction, so a key loaded with INS 86 is later used as AES by INS 66 too.
  ctx.session().values[kAlgorithm] = Bytes{static_cast<std::uint8_t>(aes ? 1 : 0)};
  return status(sw::kOk);
}

ResponseApdu setIv(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p2 != 0x00) return status(sw::kWrongP1P2);
  if (cmd.data.size() != kBlock) return status(sw::kWrongLength);
  ctx.session().values[kIv] = cmd.data;
  return status(sw::kOk);
}

ResponseApdu crypt(CommandContext& ctx, const CommandApdu& cmd) {
  // Clears the decrypt and CBC bits to leave the base: P1 91 gives 10, decryption in CBC. INS 66
  // accepts base 00 or 10, but its cipher comes from the marker, not from the base.
  const std::uint8_t base = cmd.p1 & ~(kDecrypt | kCbc);
  const std::uint8_t wanted = cmd.ins == SymmModule::kAes ? 0x00 : 0x10;
  if (cmd.p2 != 0xFF || (base != wanted && !(cmd.ins == SymmModule::kGeneral && (base == 0x00 || base == 0x10))))
    return status(sw::kWrongP1P2);
  if (cmd.data.empty() || cmd.data.size() % kBlock != 0) return status(sw::kWrongLength);
  auto key = sessionKey(ctx);
  // Both ciphers take 16 key bytes: a longer session key is cut to its first 16, a shorter one is
  // refused.
  if (!key || key->size() < 16) return status(sw::kConditionsNotSatisfied);
  key->resize(16);
  // Stays null for ECB, which needs no stored IV.
  Bytes* iv = nullptr;
  if (cmd.p1 & kCbc) {
    auto it = ctx.session().values.find(kIv);
    if (it == ctx.session().values.end()) return status(sw::kConditionsNotSatisfied);
    iv = &it->second;  // chains on across the host's chunks
  }
  auto out = blockCrypt(algorithmFor(ctx, cmd.ins), *key, !(cmd.p1 & kDecrypt), cmd.data, iv);
  if (!out) return status(sw::kWrongData);
  return ResponseApdu::ok(std::move(*out));
}

}  // namespace

void SymmModule::install(Dispatcher& d) {
  d.add(kAes, {kKeyClass}, "AES", &SymmModule::run);
  d.add(kSm1, {kKeyClass}, "SM1", &SymmModule::run);
  d.add(kSsf33, {kKeyClass}, "SSF33", &SymmModule::run);
  d.add(kGeneral, {kKeyClass}, "SYMMETRIC", &SymmModule::run);
}

ResponseApdu SymmModule::run(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 == kSetIv) return setIv(ctx, cmd);
  // A load code that does not fit the instruction falls through to crypt and fails there: INS 79
  // with P1 02 has base 02, not 10.
  const bool load = cmd.ins == kAes ? cmd.p1 == kAesLoad
                                    : cmd.ins == kGeneral ? (cmd.p1 == kAesLoad || cmd.p1 == kSm1Load)
                                                          : cmd.p1 == kSm1Load;
  if (load) return loadKey(ctx, cmd);
  return crypt(ctx, cmd);
}

}  // namespace vkey
