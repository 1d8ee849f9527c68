// The protected line: line commands, the unwrapping filter, display language.
#include "vkey/engine/line_module.h"

#include <cstdio>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "SecureBuffer.h"
#include "vkey/engine/key_crypto.h"
#include "vkey/engine/personalisation.h"

namespace vkey {
namespace {

constexpr std::uint16_t kDataNotFound = 0x6A88;
constexpr std::size_t kPublicKeyFileSize = 135;
constexpr std::size_t kModulusSize = 128;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(BIO* b) const { BIO_free(b); }
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyFree>;

ResponseApdu status(std::uint16_t s) { return ResponseApdu::status(s); }

std::string lineValue(std::uint8_t id, const char* what) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "line.%u.%s", id, what);
  return buf;
}

const Bytes* sessionValue(CommandContext& ctx, const std::string& name) {
  auto it = ctx.session().values.find(name);
  return it == ctx.session().values.end() ? nullptr : &it->second;
}

bool lineModel(CommandContext& ctx) {
  const auto& recs = ctx.fs().mf().records;
  auto it = recs.find(mfrec::kDevInfo);
  return it != recs.end() && KeyModel::hasLine(std::string(it->second.begin(), it->second.end()));
}

Pkey loadLineKey(CommandContext& ctx) {
  auto& recs = ctx.fs().mf().records;
  auto it = recs.find(mfrec::kLineRsa);
  if (it != recs.end()) {
    const unsigned char* p = it->second.data();
    Pkey key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(it->second.size())));
    if (key) return key;
  }
  PkeyCtx gen(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* made = nullptr;
  if (!gen || EVP_PKEY_keygen_init(gen.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(gen.get(), 1024) <= 0 ||
      EVP_PKEY_keygen(gen.get(), &made) <= 0)
    return nullptr;
  Pkey key(made);
  unsigned char* der = nullptr;
  const int n = i2d_PrivateKey(key.get(), &der);
  if (n <= 0) return nullptr;
  recs[mfrec::kLineRsa] = Bytes(der, der + n);
  OPENSSL_clear_free(der, static_cast<std::size_t>(n));
  recs.erase(mfrec::kLineSig);
  ctx.changed();
  return key;
}

std::optional<Bytes> publicKeyFile(EVP_PKEY* key) {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) || !EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e))
    return std::nullopt;
  std::unique_ptr<BIGNUM, PkeyFree> nFree(n), eFree(e);
  Bytes out{0xEE, static_cast<std::uint8_t>(kModulusSize & 0xFF)};
  out.resize(2 + kModulusSize);
  Bytes exp(3);
  if (BN_bn2binpad(n, out.data() + 2, kModulusSize) < 0 || BN_bn2binpad(e, exp.data(), 3) < 0) return std::nullopt;
  out.push_back(0x65);
  out.push_back(0x03);
  out.insert(out.end(), exp.begin(), exp.end());
  return out;
}

// The maker's signature over the line public key, least significant byte first.
std::optional<Bytes> signPublicKey(const std::string& pemPath, const Bytes& publicKey) {
  std::FILE* f = std::fopen(pemPath.c_str(), "r");
  if (!f) return std::nullopt;
  Pkey signer(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!signer) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t len = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha1(), nullptr, signer.get()) <= 0 ||
      EVP_DigestSign(md.get(), nullptr, &len, publicKey.data(), publicKey.size()) <= 0)
    return std::nullopt;
  Bytes sig(len);
  if (EVP_DigestSign(md.get(), sig.data(), &len, publicKey.data(), publicKey.size()) <= 0) return std::nullopt;
  sig.resize(len);
  return Bytes(sig.rbegin(), sig.rend());
}

ResponseApdu requestLine(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.data.size() != 4) return status(sw::kWrongLength);
  std::uint8_t freeId = 0;
  for (std::uint8_t id = 1; id <= LineModule::kMaxLineId; ++id) {
    const Bytes* owner = sessionValue(ctx, lineValue(id, "proc"));
    if (owner && *owner == cmd.data) {
      const bool keyed = sessionValue(ctx, lineValue(id, "key")) != nullptr;
      return ResponseApdu::ok(Bytes{static_cast<std::uint8_t>(keyed ? 1 : 0), id});
    }
    if (!owner && !freeId) freeId = id;
  }
  if (!freeId) return status(sw::kNotEnoughMemory);
  ctx.session().values[lineValue(freeId, "proc")] = cmd.data;
  return ResponseApdu::ok(Bytes{0, freeId});
}

ResponseApdu readPublicKey(CommandContext& ctx, const CommandApdu& cmd) {
  auto pub = LineModule::linePublicKey(ctx);
  if (!pub) return status(sw::kMemoryFailure);
  if (cmd.p2 == 0x00) return ResponseApdu::ok(*pub);
  if (cmd.p2 != 0x01) return status(sw::kWrongP1P2);
  auto& recs = ctx.fs().mf().records;
  auto sig = recs.find(mfrec::kLineSig);
  if (sig != recs.end()) return ResponseApdu::ok(sig->second);
  auto made = signPublicKey(ctx.profile().settings.lineSigningKeyPath, *pub);
  if (!made) return status(kDataNotFound);
  recs[mfrec::kLineSig] = *made;
  ctx.changed();
  return ResponseApdu::ok(*made);
}

ResponseApdu setLineKey(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p2 != 0x01) return status(sw::kWrongP1P2);
  if (cmd.data.size() != 1 + 4 + kModulusSize + 2) return status(sw::kWrongLength);
  const std::uint8_t id = cmd.data[0];
  const Bytes proc(cmd.data.begin() + 1, cmd.data.begin() + 5);
  const Bytes* owner = sessionValue(ctx, lineValue(id, "proc"));
  if (!owner || *owner != proc) return status(kDataNotFound);
  Pkey key = loadLineKey(ctx);
  if (!key) return status(sw::kMemoryFailure);
  PkeyCtx dec(EVP_PKEY_CTX_new(key.get(), nullptr));
  Bytes plain(kModulusSize);
  std::size_t n = plain.size();
  if (!dec || EVP_PKEY_decrypt_init(dec.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(dec.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_decrypt(dec.get(), plain.data(), &n, cmd.data.data() + 5, kModulusSize) <= 0 || n != 16) {
    qx::SecureWipe(plain.data(), plain.size());
    return status(sw::kWrongData);
  }
  plain.resize(16);
  Bytes crcInput(cmd.data.begin(), cmd.data.begin() + 5);
  crcInput.insert(crcInput.end(), plain.begin(), plain.end());
  const std::uint16_t crc = crypto::crc16Xmodem(crcInput);
  qx::SecureWipe(crcInput.data(), crcInput.size());
  if (crc != getU16(&cmd.data[5 + kModulusSize])) {
    qx::SecureWipe(plain.data(), plain.size());
    return status(sw::kWrongData);
  }
  ctx.session().values[lineValue(id, "key")] = std::move(plain);
  return status(sw::kOk);
}

ResponseApdu closeLine(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.data.size() != 5) return status(sw::kWrongLength);
  const std::uint8_t id = cmd.data[0];
  const Bytes* owner = sessionValue(ctx, lineValue(id, "proc"));
  if (!owner || !std::equal(owner->begin(), owner->end(), cmd.data.begin() + 1)) return status(kDataNotFound);
  ctx.session().values.erase(lineValue(id, "proc"));
  ctx.session().values.erase(lineValue(id, "key"));
  return status(sw::kOk);
}

ResponseApdu line(CommandContext& ctx, const CommandApdu& cmd) {
  if (!lineModel(ctx)) return status(sw::kInsNotSupported);
  switch (cmd.p1) {
    case 0x00: return requestLine(ctx, cmd);
    case 0x01: return readPublicKey(ctx, cmd);
    case 0x02: return setLineKey(ctx, cmd);
    case 0x03: return closeLine(ctx, cmd);
    default: return status(sw::kWrongP1P2);
  }
}

}  // namespace

ResponseApdu LineModule::language(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 != 0x9E || cmd.p2 != 0xEE) return status(sw::kWrongP1P2);
  if (cmd.data.size() != 4 || cmd.data[0] != 0x0A || cmd.data[1] != 0x00 || cmd.data[2] != 0x01)
    return status(sw::kWrongData);
  ctx.fs().mf().records[mfrec::kLanguage] = Bytes{cmd.data[3]};
  ctx.changed();
  return status(sw::kOk);
}

namespace {

class LineFilter : public CommandFilter {
 public:
  ResponseApdu filter(CommandContext& ctx, const CommandApdu& cmd, const NextStep& next) override {
    const std::uint8_t channel = LineModule::channelOf(cmd.cla);
    const Bytes* stored = channel ? sessionValue(ctx, lineValue(channel, "key")) : nullptr;
    if (!stored) return next(cmd);
    Bytes key = *stored;  // the close command forgets the line before its answer is wrapped
    qx::ScopedWipe wipeKey(key.data(), key.size());
    Bytes plainRaw = LineModule::unwrapCommand(key, cmd.encode());
    plainRaw[0] = LineModule::plainClass(cmd.cla, channel);
    auto inner = CommandApdu::parse(plainRaw);
    ResponseApdu rsp = inner ? next(*inner) : ResponseApdu::status(sw::kWrongLength);
    const Bytes plainRsp = rsp.encode();
    ctx.noteInner(plainRaw, plainRsp);
    const Bytes wrapped = crypto::rc4(key, plainRsp);
    return ResponseApdu{Bytes(wrapped.begin(), wrapped.end() - 2), getU16(&wrapped[wrapped.size() - 2])};
  }
};

}  // namespace

std::uint8_t LineModule::channelOf(std::uint8_t cla) {
  if (cla & 0x40) return static_cast<std::uint8_t>(4 + (cla & 0x0F));
  return cla & 0x03;
}

std::uint8_t LineModule::plainClass(std::uint8_t cla, std::uint8_t channel) {
  if (channel < 4) return static_cast<std::uint8_t>(cla - channel);
  std::uint8_t c = static_cast<std::uint8_t>((cla - (channel - 4)) & ~0x40);
  if (c & 0x20) c = static_cast<std::uint8_t>((c & ~0x20) | 0x04);
  return c;
}

std::uint8_t LineModule::channelClass(std::uint8_t cla, std::uint8_t channel) {
  if (channel < 4) return static_cast<std::uint8_t>(cla + channel);
  if (cla & 0x04) cla = static_cast<std::uint8_t>((cla & ~0x04) | 0x20);
  return static_cast<std::uint8_t>((cla | 0x40) + (channel - 4));
}

Bytes LineModule::unwrapCommand(const Bytes& key, const Bytes& raw) {
  Bytes out = raw;
  if (raw.size() <= 4) return out;
  const Bytes head = crypto::rc4(key, Bytes(raw.begin() + 1, raw.begin() + 4));
  std::copy(head.begin(), head.end(), out.begin() + 1);
  const std::size_t start = (raw.size() > 5 && raw[4] == 0) ? 7 : 5;
  if (raw.size() > start) {
    const Bytes body = crypto::rc4(key, Bytes(raw.begin() + static_cast<std::ptrdiff_t>(start), raw.end()));
    std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
  }
  return out;
}

std::optional<Bytes> LineModule::linePublicKey(CommandContext& ctx) {
  Pkey key = loadLineKey(ctx);
  if (!key) return std::nullopt;
  auto pub = publicKeyFile(key.get());
  if (pub && pub->size() != kPublicKeyFileSize) return std::nullopt;
  return pub;
}

void LineModule::install(Dispatcher& d) {
  d.add(kLine, {0x80}, "PROTECTED LINE", &line);
  d.add(kLanguage, {0x80}, "DISPLAY LANGUAGE", &LineModule::language);
  d.addFilter(std::make_shared<LineFilter>());
}

}  // namespace vkey
