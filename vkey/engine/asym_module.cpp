// Asymmetric commands of the key.
#include "vkey/engine/asym_module.h"

#include "vkey/engine/block_cipher.h"
#include "vkey/engine/digest_module.h"
#include "vkey/engine/file_template.h"
#include "vkey/engine/key_import.h"
#include "vkey/engine/key_status.h"
#include "vkey/engine/key_store.h"
#include "vkey/engine/security_state.h"
#include "vkey/engine/session_key.h"

namespace vkey {

namespace {

constexpr std::uint8_t kKeyClass = 0x80;
const char kTempPrivate[] = "asym.temp.private";

ResponseApdu status(std::uint16_t s) { return ResponseApdu::status(s); }

// A private key that a command may use: its file, the template's use byte
// met by the security state, a key of the expected kind stored.
std::optional<PrivateKey> usableKey(CommandContext& ctx, std::uint8_t fid, KeyKind kind, std::uint16_t& failure) {
  return keystore::usablePrivate(ctx, fid, kind, sw::kConditionsNotSatisfied, failure);
}

struct KeyFiles {
  FileNode* privateFile = nullptr;
  FileNode* publicFile = nullptr;
};

// The key files that a generation or import writes: both present, the
// public-key file large enough, the private-key template's write byte met.
std::optional<KeyFiles> writableFiles(CommandContext& ctx, std::uint8_t fid, std::size_t publicForm,
                                      std::uint16_t& failure) {
  KeyFiles f{keystore::privateKeyFile(ctx, fid), keystore::publicKeyFile(ctx, fid)};
  if (!(fid & 1) || !f.privateFile || !f.publicFile) {
    failure = sw::kFileNotFound;
    return std::nullopt;
  }
  if (f.publicFile->content.size() < publicForm) {
    failure = sw::kNotEnoughMemory;
    return std::nullopt;
  }
  if (!accessAllowed(ctx, FileTemplate::of(*f.privateFile)->secondRight)) {
    failure = sw::kSecurityNotSatisfied;
    return std::nullopt;
  }
  return f;
}

ResponseApdu storeRsa(CommandContext& ctx, const KeyFiles& files, const rsa::KeyPair& pair) {
  auto form = rsa::keyFileForm(pair.pub);
  if (!form || files.publicFile->content.size() < form->size()) return status(sw::kWrongData);
  keystore::store(ctx, *files.privateFile, *files.publicFile, PrivateKey{KeyKind::Rsa, pair.der}, *form);
  return status(sw::kOk);
}

ResponseApdu storeSm2(CommandContext& ctx, const KeyFiles& files, const sm2::KeyPair& pair) {
  keystore::store(ctx, *files.privateFile, *files.publicFile, PrivateKey{KeyKind::Sm2, pair.d},
                  sm2::keyFileForm(pair.pub));
  return status(sw::kOk);
}

// True when the private-key file holds the RSA private key of the public key
// in key-file form `publicForm`.
bool holdsPrivateKeyOf(const FileNode& privateFile, const Bytes& publicForm) {
  auto stored = keystore::loadPrivate(privateFile);
  if (!stored || stored->kind != KeyKind::Rsa) return false;
  auto pub = rsa::publicOf(stored->material);
  auto form = pub ? rsa::keyFileForm(*pub) : std::nullopt;
  return form && *form == publicForm;
}

// Wrapping cipher of a key-pair import, from bits 2-3 of P1. SM1 and SSF33
// are answered with SM4 in their place.
BlockAlg wrapCipher(std::uint8_t p1) { return ((p1 >> 2) & 0x03) == 0x02 ? BlockAlg::TripleDes : BlockAlg::Sm4; }

std::optional<qx::SecureBytes> unwrap(CommandContext& ctx, std::uint8_t p1, const Bytes& wrapped) {
  auto key = sessionKey(ctx);
  if (!key) return std::nullopt;
  BlockAlg alg = wrapCipher(p1);
  if (alg == BlockAlg::TripleDes && key->size() > 24) key->resize(24);
  if (alg == BlockAlg::Sm4 && key->size() > 16) key->resize(16);
  auto plain = blockCrypt(alg, *key, false, wrapped);
  if (!plain) return std::nullopt;
  qx::SecureBytes out(plain->begin(), plain->end());
  qx::SecureWipe(plain->data(), plain->size());
  return out;
}

}  // namespace

void AsymModule::install(Dispatcher& d) {
  d.add(kGenerateRsa, {kKeyClass}, "GENERATE RSA KEY", &AsymModule::generateRsa);
  d.add(kGenerateSm2, {kKeyClass}, "GENERATE SM2 KEY", &AsymModule::generateSm2);
  d.add(kRsaPrivate, {kKeyClass}, "RSA PRIVATE KEY OPERATION", &AsymModule::rsaPrivate);
  d.add(kRsaDecrypt, {kKeyClass}, "RSA DECRYPT", &AsymModule::rsaPrivate);
  d.add(kRsaPublic, {kKeyClass}, "RSA PUBLIC KEY OPERATION", &AsymModule::rsaPublic);
  d.add(kSm2Sign, {kKeyClass}, "SM2 SIGN", &AsymModule::sm2Sign);
  d.add(kSm2Verify, {kKeyClass}, "SM2 VERIFY", &AsymModule::sm2Verify);
  d.add(kSm2Encrypt, {kKeyClass}, "SM2 ENCRYPT", &AsymModule::sm2Encrypt);
  d.add(kSm2Decrypt, {kKeyClass}, "SM2 DECRYPT", &AsymModule::sm2Decrypt);
  d.add(kImportKeyPair, {kKeyClass}, "IMPORT KEY PAIR", &AsymModule::importKeyPair);
  d.add(kImportSm2Key, {kKeyClass}, "IMPORT SM2 KEY", &AsymModule::importSm2Key);
  d.add(kImportSessionKey, {kKeyClass}, "IMPORT SESSION KEY", &AsymModule::importSessionKey);
  d.add(kExportSessionKey, {kKeyClass}, "EXPORT SESSION KEY", &AsymModule::exportSessionKey);
  d.add(kLoadTemporaryKey, {kKeyClass}, "LOAD TEMPORARY KEY", &AsymModule::loadTemporaryKey);
  d.add(kKeyExchange, {kKeyClass}, "SM2 KEY EXCHANGE", &AsymModule::keyExchange);
}

ResponseApdu AsymModule::generateRsa(CommandContext& ctx, const CommandApdu& cmd) {
  if (!cmd.data.empty()) return status(sw::kWrongLength);
  if (cmd.p1 & ~0x81) return status(sw::kWrongP1P2);
  const unsigned bits = (cmd.p1 & 0x01) ? 2048 : 1024;
  std::uint16_t failure = 0;
  auto files = writableFiles(ctx, cmd.p2, bits / 8 + 7, failure);
  if (!files) return status(failure);
  auto pair = rsa::generate(bits);
  if (!pair) return status(sw::kMemoryFailure);
  return storeRsa(ctx, *files, *pair);
}

ResponseApdu AsymModule::generateSm2(CommandContext& ctx, const CommandApdu& cmd) {
  if (!cmd.data.empty()) return status(sw::kWrongLength);
  if (cmd.p1 & ~0x80) return status(sw::kWrongP1P2);
  if (cmd.p2 == 0) {  // the temporary key pair of a key exchange; its public key is the answer
    auto pair = sm2::generate();
    if (!pair) return status(sw::kMemoryFailure);
    keystore::setTemporaryPair(ctx, *pair);
    return ResponseApdu::ok(sm2::keyFileForm(pair->pub));
  }
  std::uint16_t failure = 0;
  auto files = writableFiles(ctx, cmd.p2, sm2::kKeyFileForm, failure);
  if (!files) return status(failure);
  auto pair = sm2::generate();
  if (!pair) return status(sw::kMemoryFailure);
  return storeSm2(ctx, *files, *pair);
}

ResponseApdu AsymModule::rsaPrivate(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 != 0) return status(sw::kWrongP1P2);
  std::uint16_t failure = 0;
  auto key = usableKey(ctx, cmd.p2, KeyKind::Rsa, failure);
  if (!key) return status(failure);
  auto pub = rsa::publicOf(key->material);
  if (!pub) return status(sw::kKeyNotFound);
  if (cmd.data.size() != pub->n.size()) return status(sw::kWrongLength);
  // The host pads: the key answers the whole block x^d mod n.
  auto out = rsa::privateRaw(key->material, cmd.data);
  if (!out) return status(sw::kWrongData);
  return ResponseApdu::ok(std::move(*out));
}

ResponseApdu AsymModule::rsaPublic(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 != 0) return status(sw::kWrongP1P2);
  auto pub = keystore::publicKey(ctx, cmd.p2);
  if (!pub || pub->kind != KeyKind::Rsa) return status(sw::kKeyNotFound);
  if (cmd.data.size() != pub->rsa.n.size()) return status(sw::kWrongLength);
  auto out = rsa::publicRaw(pub->rsa, cmd.data);
  if (!out) return status(sw::kWrongData);
  return ResponseApdu::ok(std::move(*out));
}

ResponseApdu AsymModule::sm2Sign(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 != 0) return status(sw::kWrongP1P2);
  std::uint16_t failure = 0;
  auto key = usableKey(ctx, cmd.p2, KeyKind::Sm2, failure);
  if (!key) return status(failure);
  Bytes e;
  if (cmd.data.empty()) {  // the digest the key has just computed (80 AB)
    auto last = DigestModule::takeLastDigest(ctx);
    if (!last) return status(sw::kConditionsNotSatisfied);
    e = std::move(*last);
  } else {
    e = cmd.data;
  }
  if (e.size() != sm2::kCoordinate) return status(sw::kWrongLength);
  auto rs = sm2::signDigest(key->material, e);
  if (!rs) return status(sw::kMemoryFailure);
  return ResponseApdu::ok(std::move(*rs));
}

ResponseApdu AsymModule::sm2Verify(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 != 0) return status(sw::kWrongP1P2);
  const Bytes& d = cmd.data;
  if (d.size() != 2 + 32 + 64) return status(sw::kWrongLength);  // 20 e 40 r||s
  if (d[0] != 0x20 || d[33] != 0x40) return status(sw::kWrongData);
  auto pub = keystore::publicKey(ctx, cmd.p2);
  if (!pub || pub->kind != KeyKind::Sm2) return status(sw::kKeyNotFound);
  const Bytes e(d.begin() + 1, d.begin() + 33);
  const Bytes rs(d.begin() + 34, d.begin() + 98);
  return status(sm2::verifyDigest(pub->sm2, e, rs) ? sw::kOk : sw::kVerificationFailed);
}

ResponseApdu AsymModule::sm2Encrypt(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 != 0) return status(sw::kWrongP1P2);
  if (cmd.data.empty() || cmd.data.size() > kMaxSm2Plaintext) return status(sw::kWrongLength);
  auto pub = keystore::publicKey(ctx, cmd.p2);
  if (!pub || pub->kind != KeyKind::Sm2) return status(sw::kKeyNotFound);
  auto out = sm2::encrypt(pub->sm2, cmd.data);
  if (!out) return status(sw::kMemoryFailure);
  return ResponseApdu::ok(std::move(*out));
}

ResponseApdu AsymModule::sm2Decrypt(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 != 0) return status(sw::kWrongP1P2);
  if (cmd.data.size() <= sm2::kCipherOverhead) return status(sw::kWrongLength);
  std::uint16_t failure = 0;
  auto key = usableKey(ctx, cmd.p2, KeyKind::Sm2, failure);
  if (!key) return status(failure);
  auto plain = sm2::decrypt(key->material, cmd.data);
  if (!plain) return status(sw::kWrongData);
  return ResponseApdu::ok(Bytes(plain->begin(), plain->end()));
}

ResponseApdu AsymModule::importSessionKey(CommandContext& ctx, const CommandApdu& cmd) {
  const bool rsaKey = cmd.p1 == 0x81 || cmd.p1 == 0x82;
  if (!rsaKey && cmd.p1 != 0x80) return status(sw::kWrongP1P2);
  std::uint16_t failure = 0;
  auto key = usableKey(ctx, cmd.p2, rsaKey ? KeyKind::Rsa : KeyKind::Sm2, failure);
  if (!key) return status(failure);
  std::optional<qx::SecureBytes> plain;
  if (rsaKey) {
    const std::size_t k = cmd.p1 == 0x81 ? 128 : 256;
    auto pub = rsa::publicOf(key->material);
    if (!pub || pub->n.size() != k) return status(sw::kConditionsNotSatisfied);
    if (cmd.data.size() != k) return status(sw::kWrongLength);
    plain = rsa::decryptPkcs1(key->material, cmd.data);
  } else {
    if (cmd.data.size() <= sm2::kCipherOverhead) return status(sw::kWrongLength);
    plain = sm2::decrypt(key->material, cmd.data);
  }
  // One answer for every unwrapping failure.
  if (!plain || plain->empty() || plain->size() > 64) return status(sw::kWrongData);
  setSessionKey(ctx, *plain);
  return status(sw::kOk);
}

ResponseApdu AsymModule::exportSessionKey(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 != 0) return status(sw::kWrongP1P2);
  if (cmd.data.size() != 1) return status(sw::kWrongLength);
  auto key = sessionKey(ctx);
  if (!key) return status(sw::kConditionsNotSatisfied);
  auto pub = keystore::publicKey(ctx, cmd.p2);
  if (!pub) return status(sw::kKeyNotFound);
  std::optional<Bytes> out;
  if (pub->kind == KeyKind::Rsa) {
    out = rsa::encryptPkcs1(pub->rsa, *key);
  } else {
    out = sm2::encrypt(pub->sm2, Bytes(key->begin(), key->end()));
  }
  if (!out) return status(sw::kMemoryFailure);
  return ResponseApdu::ok(std::move(*out));
}

ResponseApdu AsymModule::loadTemporaryKey(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p2 != 0) return status(sw::kWrongP1P2);
  static const std::size_t kLengths[] = {135, 263, sm2::kKeyFileForm, 34};
  if (cmd.p1 > 3) return status(sw::kWrongP1P2);
  if (cmd.data.size() != kLengths[cmd.p1]) return status(sw::kWrongLength);
  if (cmd.p1 == 3) {
    keystore::wipeValue(ctx, kTempPrivate);
    ctx.session().values[kTempPrivate] = cmd.data;
    return status(sw::kOk);
  }
  auto pub = keystore::parsePublicForm(cmd.data);
  if (!pub || (cmd.p1 == 2) != (pub->kind == KeyKind::Sm2)) return status(sw::kWrongData);
  keystore::setTemporaryPublicKey(ctx, cmd.data);
  return status(sw::kOk);
}

ResponseApdu AsymModule::importKeyPair(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p2 != 0xFF || (cmd.p1 & 0xF0) != 0x10) return status(sw::kWrongP1P2);
  if (cmd.data.size() < 3 || cmd.data[0] != 0x00) return status(sw::kWrongData);
  const std::uint8_t fid = cmd.data[1];
  const Bytes wrapped(cmd.data.begin() + 2, cmd.data.end());
  if (!sessionKey(ctx)) return status(sw::kConditionsNotSatisfied);
  const std::uint8_t form = cmd.p1 & 0x03;
  std::uint16_t failure = 0;
  auto files = writableFiles(ctx, fid, form == 0 ? sm2::kKeyFileForm : 135, failure);
  if (!files) return status(failure);

  if (form == 0) {  // SM2: the record is clear but for the private key
    auto record = keyimport::parseSm2Record(wrapped);
    if (!record) return status(sw::kWrongData);
    auto field = unwrap(ctx, cmd.p1, record->encryptedD);
    if (!field || field->size() != keyimport::kSm2EncryptedFieldLength) return status(sw::kWrongData);
    sm2::KeyPair pair;
    pair.d.assign(field->begin() + 32, field->end());
    auto pub = sm2::publicOf(pair.d);
    if (!pub || pub->x != record->x || pub->y != record->y) return status(sw::kWrongData);
    pair.pub = std::move(*pub);
    return storeSm2(ctx, *files, pair);
  }

  auto plain = unwrap(ctx, cmd.p1, wrapped);
  if (!plain) return status(sw::kWrongData);
  auto parts = keyimport::parseRsa(plain->data(), plain->size(), form == 3);
  if (!parts) return status(sw::kWrongData);
  if (form == 3) {  // a public key only
    auto formBytes = rsa::keyFileForm(rsa::PublicKey{parts->n, parts->e});
    if (!formBytes || files->publicFile->content.size() < formBytes->size()) return status(sw::kWrongData);
    // The pair's own public key leaves its private key in place; another
    // public key replaces the pair, so no private key stays for the file.
    if (!holdsPrivateKeyOf(*files->privateFile, *formBytes)) keystore::erasePrivate(*files->privateFile);
    std::fill(files->publicFile->content.begin(), files->publicFile->content.end(), 0x00);
    std::copy(formBytes->begin(), formBytes->end(), files->publicFile->content.begin());
    ctx.changed();
    return status(sw::kOk);
  }
  auto pair = rsa::fromComponents(*parts);
  for (Bytes* b : {&parts->d, &parts->p, &parts->q, &parts->dp, &parts->dq, &parts->qinv})
    qx::SecureWipe(b->data(), b->size());
  if (!pair) return status(sw::kWrongData);
  return storeRsa(ctx, *files, *pair);
}

ResponseApdu AsymModule::importSm2Key(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 != 0) return status(sw::kWrongP1P2);
  if (cmd.data.size() != sm2::kCoordinate) return status(sw::kWrongLength);
  std::uint16_t failure = 0;
  auto files = writableFiles(ctx, cmd.p2, sm2::kKeyFileForm, failure);
  if (!files) return status(failure);
  sm2::KeyPair pair;
  pair.d.assign(cmd.data.begin(), cmd.data.end());
  auto pub = sm2::publicOf(pair.d);
  if (!pub) return status(sw::kWrongData);
  pair.pub = std::move(*pub);
  return storeSm2(ctx, *files, pair);
}

ResponseApdu AsymModule::keyExchange(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 != 0x80 && cmd.p1 != 0x81) return status(sw::kWrongP1P2);
  // Peer temporary key (68), peer key (68), own ID, peer ID (each a length
  // byte and the ID), the session-key slot (1).
  const Bytes& d = cmd.data;
  std::size_t off = 2 * sm2::kKeyFileForm;
  if (d.size() < off + 3) return status(sw::kWrongLength);
  auto peerTemp = sm2::parseKeyFileForm(Bytes(d.begin(), d.begin() + 68));
  auto peerPub = sm2::parseKeyFileForm(Bytes(d.begin() + 68, d.begin() + 136));
  if (!peerTemp || !peerPub) return status(sw::kWrongData);
  auto takeId = [&](Bytes& out) {
    if (off >= d.size()) return false;
    const std::size_t len = d[off++];
    if (len > d.size() - off) return false;
    out.assign(d.begin() + static_cast<std::ptrdiff_t>(off), d.begin() + static_cast<std::ptrdiff_t>(off + len));
    off += len;
    return true;
  };
  Bytes ownId, peerId;
  if (!takeId(ownId) || !takeId(peerId) || d.size() - off != 1) return status(sw::kWrongLength);

  std::uint16_t failure = 0;
  auto key = usableKey(ctx, cmd.p2, KeyKind::Sm2, failure);
  if (!key) return status(failure);
  auto ownPub = keystore::publicKey(ctx, cmd.p2);
  auto temp = keystore::temporaryPair(ctx);
  if (!ownPub || ownPub->kind != KeyKind::Sm2) return status(sw::kKeyNotFound);
  if (!temp) return status(sw::kConditionsNotSatisfied);
  sm2::ExchangeSide self{&key->material, &ownPub->sm2, &temp->d, &temp->pub, ownId};
  sm2::ExchangePeer peer{*peerPub, *peerTemp, peerId};
  auto agreed = sm2::exchange(self, peer, cmd.p1 == 0x80, kAgreedKeyLength);
  if (!agreed) return status(sw::kWrongData);
  setSessionKey(ctx, *agreed);
  return status(sw::kOk);
}

}  // namespace vkey
