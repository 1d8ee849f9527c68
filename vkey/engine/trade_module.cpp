// Transaction signing with confirmation on the key.
#include "vkey/engine/trade_module.h"

#include <algorithm>
#include <openssl/crypto.h>

#include "vkey/engine/block_cipher.h"
#include "vkey/engine/file_template.h"
#include "vkey/engine/key_records.h"
#include "vkey/engine/key_status.h"
#include "vkey/engine/key_store.h"
#include "vkey/engine/line_module.h"
#include "vkey/engine/security_state.h"

namespace vkey {

namespace {

// Collects a transaction over several commands, checks its MAC and signs it once a confirming
// press arrives. The header, the data so far and the deadline lie in the session values, and which
// of them exist tells the stage: header opens the transaction, block fills it and sets the
// deadline after the last block, and fetch works only from then on. Cancel, timeout, a signing
// attempt and a failed sequence or MAC check all end in dropTransaction, after which the host must
// start again with a header.
constexpr std::uint8_t kKeyClass = 0x80;
constexpr std::size_t kMacLength = 8;
const char kHeader[] = "trade.header";
const char kData[] = "trade.data";
const char kDeadline[] = "trade.deadline";  // 8 bytes: steady-clock milliseconds; present once the data are complete

ResponseApdu status(std::uint16_t s) { return ResponseApdu::status(s); }

struct TradeAlgorithm {
  std::uint8_t code;
  KeyKind kind;
  std::size_t modulus;  // RSA modulus bytes
  const char* digest;
};

// The host's code fixes key kind, modulus length and digest together: code 5 needs a 2048-bit RSA
// key (256 bytes) and uses SHA1. The SM2 entry has modulus 0 because signingKey compares lengths
// for RSA only.
constexpr TradeAlgorithm kAlgorithms[] = {
    {1, KeyKind::Rsa, 128, "SHA256"},  {2, KeyKind::Rsa, 128, "SHA1"},    {3, KeyKind::Rsa, 128, "MD5"},
    {10, KeyKind::Rsa, 128, "SHA384"}, {11, KeyKind::Rsa, 128, "SHA512"}, {4, KeyKind::Rsa, 256, "SHA256"},
    {5, KeyKind::Rsa, 256, "SHA1"},    {6, KeyKind::Rsa, 256, "MD5"},     {12, KeyKind::Rsa, 256, "SHA384"},
    {13, KeyKind::Rsa, 256, "SHA512"}, {7, KeyKind::Sm2, 0, "SM3"},
};

const TradeAlgorithm* algorithmOf(std::uint8_t code) {
  for (const auto& a : kAlgorithms)
    if (a.code == code) return &a;
  return nullptr;
}

struct Header {
  std::uint8_t fid;
  // Points into the static table above, so it stays valid for as long as a Header is used;
  // parseHeader never returns one with null here.
  const TradeAlgorithm* algorithm;
  std::uint16_t timeoutSeconds;
  std::uint16_t blocks;
  std::uint32_t length;
  Bytes mac;
};

std::optional<Header> parseHeader(const Bytes& v) {
  if (v.size() != TradeModule::kHeaderLength) return std::nullopt;
  Header h;
  h.fid = v[0];
  h.algorithm = algorithmOf(v[1]);
  h.timeoutSeconds = getU16(&v[2]);
  h.blocks = getU16(&v[4]);
  // The casts come before the shifts because a byte is promoted to signed int, where a shift by 24
  // could reach the sign bit.
  h.length = static_cast<std::uint32_t>(v[6]) << 24 | static_cast<std::uint32_t>(v[7]) << 16 |
             static_cast<std::uint32_t>(v[8]) << 8 | v[9];
  h.mac.assign(v.begin() + 10, v.begin() + 18);
  // The block count must be the length divided by 1920, rounded up: 5000 bytes need (5000 + 1919)
  // / 1920 = 3 blocks.
  if (!h.algorithm || h.length == 0 || h.length > TradeModule::kMaxData ||
      h.blocks != (h.length + TradeModule::kBlockLength - 1) / TradeModule::kBlockLength)
    return std::nullopt;
  return h;
}

std::int64_t nowMs() {
  // The steady clock does not jump when the system time is changed, so a deadline neither moves
  // nearer nor further away.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Bytes encodeMs(std::int64_t v) {
  Bytes out(8);
  // Big-endian, as decodeMs reads it: 1000 ends in the bytes 03 E8.
  for (int i = 7; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xFF);
  return out;
}

std::int64_t decodeMs(const Bytes& b) {
  std::int64_t v = 0;
  for (auto byte : b) v = (v << 8) | byte;
  return v;
}

// References and iterators to the transaction's session values must not be used after this call.
void dropTransaction(CommandContext& ctx) {
  keystore::wipeValue(ctx, kData);
  ctx.session().values.erase(kHeader);
  ctx.session().values.erase(kDeadline);
}

// The key that a transaction signs with, usable now.
std::optional<PrivateKey> signingKey(CommandContext& ctx, const Header& h, std::uint16_t& failure) {
  // Checked for the header and again when signing, since the key's state may change between the
  // two commands.
  auto key = keystore::usablePrivate(ctx, h.fid, h.algorithm->kind, sw::kWrongData, failure);
  if (!key) return std::nullopt;
  if (key->kind == KeyKind::Rsa) {
    auto pub = rsa::publicOf(key->material);
    if (!pub || pub->n.size() != h.algorithm->modulus) {
      failure = sw::kWrongData;
      return std::nullopt;
    }
  }
  return key;
}

ResponseApdu header(CommandContext& ctx, const Bytes& value) {
  // Comes first, so even a refused header leaves no earlier transaction open.
  dropTransaction(ctx);
  auto h = parseHeader(value);
  if (!h) return status(sw::kWrongData);
  std::uint16_t failure = 0;
  if (!signingKey(ctx, *h, failure)) return status(failure);
  ctx.buttons().clear();  // a press from before this transaction confirms nothing
  ctx.session().values[kHeader] = value;
  ctx.session().values[kData] = Bytes{};
  return status(sw::kOk);
}

std::optional<qx::SecureBytes> tradeMacKey(CommandContext& ctx) {
  // The key is looked up in the DF that is current when the last block arrives, so the application
  // must still be selected then.
  const auto& records = ctx.currentDf().records;
  auto it = records.find(KeyRecords::keyName(KeyRecords::kTradeMacType, 0xFF));
  if (it == records.end() || it->second.size() != 16) return std::nullopt;
  return qx::SecureBytes(it->second.begin(), it->second.end());
}

ResponseApdu block(CommandContext& ctx, const Bytes& value) {
  auto& values = ctx.session().values;
  auto hv = values.find(kHeader);
  auto dv = values.find(kData);
  // A deadline means the data are already complete, so a further block is refused without touching
  // them.
  if (hv == values.end() || dv == values.end() || values.count(kDeadline)) return status(sw::kConditionsNotSatisfied);
  auto h = parseHeader(hv->second);
  Bytes& data = dv->second;
  if (!h) return status(sw::kConditionsNotSatisfied);
  if (value.size() < 3) return status(sw::kWrongLength);
  // Numbers count from 1, and each block but the last is full. For 5000 bytes, with two blocks
  // stored, 3840 / 1920 + 1 expects number 3, and the chunk must be the remaining 1160 bytes.
  const std::size_t expected = data.size() / TradeModule::kBlockLength + 1;
  const std::size_t chunk = value.size() - 2;
  const std::size_t rest = h->length - data.size();
  if (getU16(value.data()) != expected ||
      chunk != std::min(rest, TradeModule::kBlockLength)) {
    dropTransaction(ctx);
    return status(sw::kWrongData);
  }
  data.insert(data.end(), value.begin() + 2, value.end());
  if (data.size() < h->length) return status(sw::kOk);

  auto key = tradeMacKey(ctx);
  auto digest = digestOf(h->algorithm->digest, data);
  if (!key || !digest) {
    dropTransaction(ctx);
    return status(sw::kConditionsNotSatisfied);
  }
  // The MAC covers the digest of the data, made with the header's algorithm, not the data
  // themselves. CRYPTO_memcmp takes the same time wherever the bytes differ.
  auto mac = isoCbcMac(BlockAlg::Sm4, *key, Bytes(16, 0x00), *digest);
  if (!mac || CRYPTO_memcmp(mac->data(), h->mac.data(), kMacLength) != 0) {
    dropTransaction(ctx);
    return status(sw::kMacInvalid);
  }
  // The timeout runs from the last block, not from the header: 60 seconds add 60000 ms to the
  // present time.
  values[kDeadline] = encodeMs(nowMs() + 1000LL * h->timeoutSeconds);
  return status(sw::kOk);
}

ResponseApdu sign(CommandContext& ctx, const Header& h, const Bytes& data) {
  std::uint16_t failure = 0;
  auto key = signingKey(ctx, h, failure);
  if (!key) return status(failure);
  std::optional<Bytes> signature;
  if (key->kind == KeyKind::Sm2) {
    auto e = digestOf("SM3", data);  // over Z || message
    if (e) signature = sm2::signDigest(key->material, *e);
  } else {
    signature = rsa::signMessage(key->material, h.algorithm->digest, data);
  }
  if (!signature) return status(sw::kMemoryFailure);
  return ResponseApdu::ok(std::move(*signature));
}

ResponseApdu fetch(CommandContext& ctx) {
  auto& values = ctx.session().values;
  auto dl = values.find(kDeadline);
  if (dl == values.end()) return status(sw::kConditionsNotSatisfied);
  const std::int64_t deadline = decodeMs(dl->second);
  std::optional<Button> press = ctx.buttons().take();
  if (!press) {
    const std::int64_t left = deadline - nowMs();
    // The wait is cut to the time left: with 40 ms to go it lasts at most 40 ms, not the full 100.
    if (left > 0)
      press = ctx.buttons().waitFor(std::min(TradeModule::kFetchWait, std::chrono::milliseconds(left)));
  }
  if (press == Button::Cancel) {
    dropTransaction(ctx);
    return status(sw::kTradeCancelled);
  }
  if (press == Button::Confirm) {
    auto h = parseHeader(values[kHeader]);
    // Sign before the drop, because sign reads the data in place. The drop follows on failure too,
    // so one confirmation allows one attempt.
    ResponseApdu rsp = h ? sign(ctx, *h, values[kData]) : status(sw::kConditionsNotSatisfied);
    dropTransaction(ctx);
    return rsp;
  }
  // Reached only without a press, as an empty optional equals neither button. Before the deadline
  // the transaction stays open for the next fetch.
  if (nowMs() >= deadline) {
    dropTransaction(ctx);
    return status(sw::kTradeTimedOut);
  }
  return status(sw::kTradePending);
}

}  // namespace

void TradeModule::install(Dispatcher& d) {
  // Replaces the line module's registration of INS 2A and hands it the language item.
  d.add(kDisplay, {kKeyClass}, "DISPLAY TRANSACTION", &TradeModule::run);
}

ResponseApdu TradeModule::run(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 != 0x9E || cmd.p2 != 0xEE) return status(sw::kWrongP1P2);
  const Bytes& d = cmd.data;
  // The size test comes first, so the subtraction cannot wrap. The length must match exactly: a
  // fetch is 09 00 01 00, four bytes with a value of one.
  if (d.size() < 3 || getU16(&d[1]) != d.size() - 3) return status(sw::kWrongLength);
  const std::uint8_t tag = d[0];
  const Bytes value(d.begin() + 3, d.end());
  switch (tag) {
    case kHeaderTag:
      return header(ctx, value);
    case kBlockTag:
      return block(ctx, value);
    case kFetchTag:
      return value == Bytes{0x00} ? fetch(ctx) : status(sw::kWrongData);
    case kCancelTag:
      dropTransaction(ctx);
      ctx.buttons().clear();
      return status(sw::kOk);
    case kLanguageTag:
      return LineModule::language(ctx, cmd);
    default:
      return status(sw::kWrongData);
  }
}

}  // namespace vkey
