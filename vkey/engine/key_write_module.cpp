// Key and PIN records, the device-authentication key and device authentication.
#include "vkey/engine/key_write_module.h"

#include <openssl/crypto.h>

#include "SecureBuffer.h"

#include "vkey/engine/key_crypto.h"
#include "vkey/engine/key_records.h"
#include "vkey/engine/personalisation.h"
#include "vkey/engine/secure_messaging.h"

namespace vkey {
namespace {

constexpr std::uint16_t kAuthFailed = 0x6300;
constexpr std::uint16_t kDataNotFound = 0x6A88;

ResponseApdu status(std::uint16_t s) { return ResponseApdu::status(s); }

// Stores a key or PIN record in the current DF.
ResponseApdu storeRecord(CommandContext& ctx, std::uint8_t p1, std::uint8_t p2, const Bytes& record) {
  if (p1 == KeyWriteModule::kDevAuthKeyP1 && p2 == KeyWriteModule::kDevAuthKeyP2) {
    if (record.size() != 16) return status(sw::kWrongData);
    ctx.fs().mf().records[mfrec::kDevAuthKey] = record;
    ctx.changed();
    return status(sw::kOk);
  }
  if (p1 != 0x01) return status(sw::kWrongP1P2);
  FileNode& df = ctx.currentDf();
  if (p2 == 0x00) {
    if (record.size() <= 5) return status(sw::kWrongData);
    const std::string name = KeyRecords::keyName(record[0], record[3]);
    df.records[name] = Bytes(record.begin() + 5, record.end());
    df.records[name + ".hdr"] = Bytes(record.begin(), record.begin() + 5);
  } else {
    if (record.size() <= 10 || record.size() > 10 + KeyWriteModule::kMaxPin || record[0] != KeyRecords::kPinType)
      return status(sw::kWrongData);
    PinObject pin;
    pin.header.assign(record.begin(), record.begin() + 10);
    pin.pin.assign(record.begin() + 10, record.end());
    pin.limit = static_cast<std::uint8_t>(record[4] >> 4);
    pin.tries = static_cast<std::uint8_t>(record[4] & 0x0F);
    pin.changed = false;
    KeyRecords::storePin(df, p2, pin);
    KeyRecords::setPinVerified(ctx, df, p2, false);
  }
  ctx.changed();
  return status(sw::kOk);
}

ResponseApdu writeKeySecure(CommandContext& ctx, const CommandApdu& cmd) {
  auto challenge = sm::takeChallenge(ctx, 16);
  if (!challenge) return status(sw::kConditionsNotSatisfied);
  const FileNode& keyHolder = cmd.p1 == KeyWriteModule::kDevAuthKeyP1 ? ctx.fs().mf() : ctx.currentDf();
  auto key = KeyRecords::secureMessagingKey(keyHolder);
  if (!key) return status(sw::kSecurityNotSatisfied);
  if (!sm::macMatches(*key, *challenge, cmd)) return status(sm::kMacWrong);
  const std::size_t l = cmd.data.size() - sm::kMacSize;
  if (l == 0 || l % 16) return status(sw::kWrongLength);
  Bytes block = crypto::sm4Ecb(*key, Bytes(cmd.data.begin(), cmd.data.begin() + static_cast<std::ptrdiff_t>(l)), false);
  qx::ScopedWipe wipeBlock(block.data(), block.size());
  qx::ScopedWipe wipeKey(key->data(), key->size());
  // The block holds its length byte, the record, and its own 0x80 padding.
  auto content = sm::unpad(block, static_cast<std::size_t>(block[0]) + 1);
  if (!content) return status(sw::kWrongData);
  qx::ScopedWipe wipeContent(content->data(), content->size());
  Bytes record(content->begin() + 1, content->end());
  qx::ScopedWipe wipeRecord(record.data(), record.size());
  return storeRecord(ctx, cmd.p1, cmd.p2, record);
}

ResponseApdu writeKeyClear(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.data.empty()) return status(sw::kWrongLength);
  return storeRecord(ctx, cmd.p1, cmd.p2, cmd.data);
}

// The host enciphers the last challenge, zero-padded to 16 bytes, with the
// device-authentication key (SM4, ECB).
ResponseApdu deviceAuth(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 != 0x01 || cmd.p2 != 0x01) return status(sw::kWrongP1P2);
  if (cmd.data.size() != 16) return status(sw::kWrongLength);
  auto& values = ctx.session().values;
  auto it = values.find("challenge");
  if (it == values.end() || it->second.empty() || it->second.size() > 16) return status(sw::kConditionsNotSatisfied);
  Bytes challenge = std::move(it->second);
  values.erase(it);
  auto& recs = ctx.fs().mf().records;
  auto key = recs.find(mfrec::kDevAuthKey);
  if (key == recs.end() || key->second.size() != 16) return status(kDataNotFound);
  challenge.resize(16, 0);
  const Bytes expected = crypto::sm4Ecb(key->second, challenge);
  if (CRYPTO_memcmp(expected.data(), cmd.data.data(), 16) != 0) return status(kAuthFailed);
  values["auth.device"] = Bytes{1};
  return status(sw::kOk);
}

}  // namespace

void KeyWriteModule::install(Dispatcher& d) {
  d.add(kWriteKey, {0x84}, "WRITE KEY (SM)", &writeKeySecure);
  d.add(kWriteKey, {0x80}, "WRITE KEY", &writeKeyClear);
  d.add(kDeviceAuth, {0x00}, "DEVICE AUTHENTICATION", &deviceAuth);
}

}  // namespace vkey
