// PIN verification, status, change, unblock, set and clear.
#include "vkey/engine/pin_module.h"

#include <algorithm>

#include <openssl/crypto.h>

#include "SecureBuffer.h"

#include "vkey/engine/key_crypto.h"
#include "vkey/engine/key_records.h"
#include "vkey/engine/personalisation.h"
#include "vkey/engine/secure_messaging.h"

namespace vkey {
namespace {

constexpr std::uint16_t kLocked = 0x6983;
constexpr std::uint16_t kDataNotFound = 0x6A88;
constexpr std::uint16_t kDefaultPinRefused = 0x6884;

ResponseApdu status(std::uint16_t s) { return ResponseApdu::status(s); }

bool displayKey(CommandContext& ctx) {
  const auto& recs = ctx.fs().mf().records;
  auto it = recs.find(mfrec::kDevInfo);
  return it != recs.end() && KeyModel::hasDisplay(std::string(it->second.begin(), it->second.end()));
}

// The person at a key with a display confirms the operation shown; nothing
// when confirmed (or the key has no display), else the status word.
std::optional<std::uint16_t> confirmOnKey(CommandContext& ctx, const char* what) {
  if (!displayKey(ctx)) return std::nullopt;
  const auto& recs = ctx.fs().mf().records;
  auto rec = recs.find(mfrec::kConfirmMs);
  if (rec == recs.end() || rec->second.size() != 4) return std::nullopt;
  const unsigned ms = static_cast<unsigned>(getU16(rec->second.data())) << 16 | getU16(rec->second.data() + 2);
  if (ms == 0) return std::nullopt;
  ctx.buttons().setDisplay(what);
  std::optional<Button> press = ctx.buttons().take();
  if (!press) press = ctx.buttons().waitFor(std::chrono::milliseconds(ms));
  ctx.buttons().setDisplay("");
  if (!press) return PinModule::kTimedOut;
  if (*press == Button::Cancel) return PinModule::kCancelled;
  return std::nullopt;
}

// First 16 bytes of SHA-256 over the PIN.
Bytes proofKey(const Bytes& pin) {
  Bytes d = crypto::digest(crypto::Hash::Sha256, pin);
  d.resize(16);
  return d;
}

// One failed try of `pin` (kept in `owner` under `role`).
ResponseApdu failedTry(CommandContext& ctx, FileNode& owner, std::uint8_t role, PinObject pin) {
  if (pin.tries > 0) --pin.tries;
  KeyRecords::storePin(owner, role, pin);
  KeyRecords::setPinVerified(ctx, owner, role, false);
  ctx.changed();
  return status(static_cast<std::uint16_t>(0x63C0 | pin.tries));
}

void resetTries(CommandContext& ctx, FileNode& owner, std::uint8_t role, PinObject pin) {
  if (pin.tries == pin.limit) return;
  pin.tries = pin.limit;
  KeyRecords::storePin(owner, role, pin);
  ctx.changed();
}

ResponseApdu verify(CommandContext& ctx, const CommandApdu& cmd) {
  FileNode* owner = nullptr;
  auto pin = KeyRecords::findPin(ctx.currentDf(), cmd.p2, &owner);
  if (!pin) return status(kDataNotFound);
  if (cmd.data.size() != 32) return status(sw::kWrongLength);
  if (pin->tries == 0) return status(kLocked);
  auto c = sm::takeChallenge(ctx, 16);
  if (!c) return status(sw::kConditionsNotSatisfied);
  if (pin->tries <= PinModule::kLowTries) {
    if (auto refused = confirmOnKey(ctx, "Verify PIN?")) return status(*refused);
  }
  Bytes key = proofKey(pin->pin);
  const Bytes response = crypto::sm4Ecb(key, *c);
  qx::SecureWipe(key.data(), key.size());
  Bytes block(16, 0);
  for (std::size_t i = 0; i < pin->pin.size() && i < 16; ++i) block[i] = pin->pin[i];
  const Bytes enciphered = crypto::sm4Ecb(*c, block);
  qx::SecureWipe(block.data(), block.size());
  const bool ok = CRYPTO_memcmp(response.data(), cmd.data.data(), 16) == 0 &&
                  CRYPTO_memcmp(enciphered.data(), cmd.data.data() + 16, 16) == 0;
  if (!ok) return failedTry(ctx, *owner, cmd.p2, *pin);
  resetTries(ctx, *owner, cmd.p2, *pin);
  KeyRecords::setPinVerified(ctx, *owner, cmd.p2, true);
  return status(sw::kOk);
}

ResponseApdu pinStatus(CommandContext& ctx, const CommandApdu& cmd) {
  auto pin = KeyRecords::findPin(ctx.currentDf(), cmd.p2, nullptr);
  if (!pin) return status(kDataNotFound);
  return ResponseApdu::ok(Bytes{static_cast<std::uint8_t>((pin->limit << 4) | (pin->tries & 0x0F)),
                                static_cast<std::uint8_t>(pin->changed ? 1 : 0)});
}

ResponseApdu verifyOrStatus(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 == 0x01) return verify(ctx, cmd);
  if (cmd.p1 == 0x80) return pinStatus(ctx, cmd);
  return status(sw::kWrongP1P2);
}

// The new PIN carried by a change, unblock or set proof: nothing when the
// MAC or the proof is not made with `authPin` over challenge `c`.
enum class ProofCheck { Ok, WrongMac, Malformed };
ProofCheck openProof(const Bytes& authPin, const Bytes& c, const CommandApdu& cmd, Bytes& newPin) {
  Bytes k = proofKey(authPin);
  qx::ScopedWipe wipeKey(k.data(), k.size());
  if (!sm::macMatches(k, c, cmd)) return ProofCheck::WrongMac;
  const std::size_t l = cmd.data.size() - sm::kMacSize;
  if (l == 0 || l % 16) return ProofCheck::Malformed;
  Bytes block = crypto::sm4Ecb(k, Bytes(cmd.data.begin(), cmd.data.begin() + static_cast<std::ptrdiff_t>(l)), false);
  auto t = sm::unpad(block, static_cast<std::size_t>(block[0]) + 1);
  qx::SecureWipe(block.data(), block.size());
  if (!t || (*t)[0] <= c.size() || !std::equal(c.begin(), c.end(), t->begin() + 1)) return ProofCheck::Malformed;
  newPin.assign(t->begin() + 1 + static_cast<std::ptrdiff_t>(c.size()), t->end());
  qx::SecureWipe(t->data(), t->size());
  return newPin.empty() || newPin.size() > PinModule::kMaxPin ? ProofCheck::Malformed : ProofCheck::Ok;
}

ResponseApdu change(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 != 0) return status(sw::kWrongP1P2);
  FileNode* owner = nullptr;
  auto pin = KeyRecords::findPin(ctx.currentDf(), cmd.p2, &owner);
  if (!pin) return status(kDataNotFound);
  if (pin->tries == 0) return status(kLocked);
  auto c = sm::takeChallenge(ctx, 16);
  if (!c) return status(sw::kConditionsNotSatisfied);
  if (auto refused = confirmOnKey(ctx, "Change PIN?")) return status(*refused);
  Bytes newPin;
  switch (openProof(pin->pin, *c, cmd, newPin)) {
    case ProofCheck::WrongMac: return failedTry(ctx, *owner, cmd.p2, *pin);
    case ProofCheck::Malformed: return status(sw::kWrongData);
    case ProofCheck::Ok: break;
  }
  if (cmd.p2 == PinModule::kUserRole && newPin == ctx.profile().settings.defaultUserPin)
    return status(kDefaultPinRefused);
  pin->pin = newPin;
  pin->tries = pin->limit;
  pin->changed = true;
  KeyRecords::storePin(*owner, cmd.p2, *pin);
  qx::SecureWipe(newPin.data(), newPin.size());
  ctx.changed();
  return status(sw::kOk);
}

// 84 2C RR AA: PIN RR (the user PIN) is unblocked and set anew by PIN AA.
ResponseApdu unblock(CommandContext& ctx, const CommandApdu& cmd) {
  FileNode *authOwner = nullptr, *targetOwner = nullptr;
  auto auth = KeyRecords::findPin(ctx.currentDf(), cmd.p2, &authOwner);
  auto target = KeyRecords::findPin(ctx.currentDf(), cmd.p1, &targetOwner);
  if (!auth || !target) return status(kDataNotFound);
  if (auth->tries == 0) return status(kLocked);
  auto c = sm::takeChallenge(ctx, 16);
  if (!c) return status(sw::kConditionsNotSatisfied);
  if (auto refused = confirmOnKey(ctx, "Unblock PIN?")) return status(*refused);
  Bytes newPin;
  switch (openProof(auth->pin, *c, cmd, newPin)) {
    case ProofCheck::WrongMac: return failedTry(ctx, *authOwner, cmd.p2, *auth);
    case ProofCheck::Malformed: return status(sw::kWrongData);
    case ProofCheck::Ok: break;
  }
  resetTries(ctx, *authOwner, cmd.p2, *auth);
  target->pin = newPin;
  target->tries = target->limit;
  target->changed = false;  // set by the administrator: the user is to change it
  KeyRecords::storePin(*targetOwner, cmd.p1, *target);
  KeyRecords::setPinVerified(ctx, *targetOwner, cmd.p1, false);
  qx::SecureWipe(newPin.data(), newPin.size());
  ctx.changed();
  return status(sw::kOk);
}

// 84 E5 00 00: application initialisation sets the user PIN, authorised by
// the authorisation PIN the key was personalised with.
ResponseApdu setPin(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1p2() != 0) return status(sw::kWrongP1P2);
  FileNode* owner = nullptr;
  auto user = KeyRecords::findPin(ctx.currentDf(), PinModule::kUserRole, &owner);
  if (!user) return status(kDataNotFound);
  auto c = sm::takeChallenge(ctx, 16);
  if (!c) return status(sw::kConditionsNotSatisfied);
  if (auto refused = confirmOnKey(ctx, "Reset PIN?")) return status(*refused);
  Bytes newPin;
  switch (openProof(ctx.profile().settings.authorisationPin, *c, cmd, newPin)) {
    case ProofCheck::WrongMac: return status(sw::kSecurityNotSatisfied);
    case ProofCheck::Malformed: return status(sw::kWrongData);
    case ProofCheck::Ok: break;
  }
  user->pin = newPin;
  user->tries = user->limit;
  user->changed = false;
  KeyRecords::storePin(*owner, PinModule::kUserRole, *user);
  KeyRecords::setPinVerified(ctx, *owner, PinModule::kUserRole, false);
  qx::SecureWipe(newPin.data(), newPin.size());
  ctx.changed();
  return status(sw::kOk);
}

FileNode* findDf(FileNode& node, std::uint16_t fid) {
  if (node.isDf() && node.fid == fid) return &node;
  for (auto& c : node.children)
    if (FileNode* hit = findDf(*c, fid)) return hit;
  return nullptr;
}

ResponseApdu clear(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1p2() != 0) return status(sw::kWrongP1P2);
  if (cmd.data.size() != 2) return status(sw::kWrongLength);
  FileNode* df = findDf(ctx.fs().mf(), getU16(cmd.data.data()));
  if (!df) return status(sw::kFileNotFound);
  KeyRecords::clearVerified(ctx, *df);
  return status(sw::kOk);
}

}  // namespace

void PinModule::install(Dispatcher& d) {
  d.add(kVerify, {0x00}, "VERIFY / PIN STATUS", &verifyOrStatus);
  d.add(kChange, {0x84}, "CHANGE PIN", &change);
  d.add(kUnblock, {0x84}, "UNBLOCK PIN", &unblock);
  d.add(kSet, {0x84}, "SET PIN", &setPin);
  d.add(kClear, {0x00}, "CLEAR PIN STATE", &clear);
}

}  // namespace vkey
