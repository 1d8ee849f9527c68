// Private keys in DF records, public keys in key files, temporary keys in the session.
#include "vkey/engine/key_store.h"

#include <algorithm>
#include <cstdio>

#include "vkey/engine/apdu.h"
#include "vkey/engine/file_template.h"
#include "vkey/engine/key_status.h"
#include "vkey/engine/security_state.h"

namespace vkey::keystore {

namespace {
const char kTempPublic[] = "asym.temp.public";
const char kTempPairD[] = "sm2.temp.d";
const char kTempPairPublic[] = "sm2.temp.public";
// A key's record holds the kind, a random tag that is also written at the
// start of its private-key file, and the key. Erasing or re-creating the file
// loses the tag, and the key with it.
constexpr std::size_t kTagLength = 8;

std::string recordName(std::uint16_t fid) {
  char name[16];
  std::snprintf(name, sizeof name, "prikey.%04X", static_cast<unsigned>(fid));
  return name;
}

bool hasType(const FileNode* node, std::uint8_t type) {
  if (!node || node->isDf()) return false;
  auto t = FileTemplate::of(*node);
  return t && t->type == type;
}

void wipeRecord(FileNode& df, const std::string& name) {
  auto it = df.records.find(name);
  if (it == df.records.end()) return;
  qx::SecureWipe(it->second.data(), it->second.size());
  df.records.erase(it);
}
}  // namespace

std::uint16_t privateFidOf(std::uint8_t fid) { return (fid & 1) ? fid : static_cast<std::uint16_t>(fid - 1); }

FileNode* privateKeyFile(CommandContext& ctx, std::uint8_t fid) {
  if (fid == 0) return nullptr;
  FileNode* node = ctx.currentDf().child(privateFidOf(fid));
  return hasType(node, filetype::kPrivateKey) ? node : nullptr;
}

FileNode* publicKeyFile(CommandContext& ctx, std::uint8_t fid) {
  if (fid == 0) return nullptr;
  FileNode* node = ctx.currentDf().child(static_cast<std::uint16_t>(privateFidOf(fid) + 1));
  return hasType(node, filetype::kPublicKey) ? node : nullptr;
}

std::optional<PrivateKey> loadPrivate(const FileNode& privateFile) {
  if (!privateFile.parent) return std::nullopt;
  auto it = privateFile.parent->records.find(recordName(privateFile.fid));
  if (it == privateFile.parent->records.end() || it->second.size() < 2 + kTagLength) return std::nullopt;
  const Bytes& rec = it->second;
  if (rec[0] != static_cast<std::uint8_t>(KeyKind::Rsa) && rec[0] != static_cast<std::uint8_t>(KeyKind::Sm2))
    return std::nullopt;
  if (privateFile.content.size() < kTagLength ||
      !std::equal(rec.begin() + 1, rec.begin() + 1 + kTagLength, privateFile.content.begin()))
    return std::nullopt;
  PrivateKey key;
  key.kind = static_cast<KeyKind>(rec[0]);
  key.material.assign(rec.begin() + 1 + kTagLength, rec.end());
  return key;
}

std::optional<PrivateKey> usablePrivate(CommandContext& ctx, std::uint8_t fid, KeyKind kind, std::uint16_t wrongKind,
                                        std::uint16_t& failure) {
  FileNode* file = privateKeyFile(ctx, fid);
  if (!file) {
    failure = sw::kFileNotFound;
    return std::nullopt;
  }
  if (!accessAllowed(ctx, FileTemplate::of(*file)->firstRight)) {
    failure = sw::kSecurityNotSatisfied;
    return std::nullopt;
  }
  auto key = loadPrivate(*file);
  if (!key) {
    failure = sw::kKeyNotFound;
    return std::nullopt;
  }
  if (key->kind != kind) {
    failure = wrongKind;
    return std::nullopt;
  }
  return key;
}

void store(CommandContext& ctx, FileNode& privateFile, FileNode& publicFile, const PrivateKey& key,
           const Bytes& publicForm) {
  FileNode& df = *privateFile.parent;
  const std::string name = recordName(privateFile.fid);
  wipeRecord(df, name);
  const Bytes tag = CommandContext::random(kTagLength);
  Bytes rec;
  rec.reserve(1 + kTagLength + key.material.size());
  rec.push_back(static_cast<std::uint8_t>(key.kind));
  rec.insert(rec.end(), tag.begin(), tag.end());
  rec.insert(rec.end(), key.material.begin(), key.material.end());
  std::fill(privateFile.content.begin(), privateFile.content.end(), 0x00);
  std::copy(tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(std::min(tag.size(), privateFile.content.size())),
            privateFile.content.begin());
  df.records[name] = std::move(rec);
  std::fill(publicFile.content.begin(), publicFile.content.end(), 0x00);
  std::copy(publicForm.begin(), publicForm.begin() + static_cast<std::ptrdiff_t>(std::min(publicForm.size(), publicFile.content.size())),
            publicFile.content.begin());
  ctx.changed();
}

void erasePrivate(FileNode& privateFile) {
  if (privateFile.parent) wipeRecord(*privateFile.parent, recordName(privateFile.fid));
}

std::optional<AnyPublicKey> parsePublicForm(const Bytes& form) {
  if (form.empty()) return std::nullopt;
  AnyPublicKey key;
  if (form[0] == 'X') {
    auto pub = sm2::parseKeyFileForm(form);
    if (!pub) return std::nullopt;
    key.kind = KeyKind::Sm2;
    key.sm2 = std::move(*pub);
    return key;
  }
  if (form[0] == 0xEE && form.size() >= 2) {
    auto pub = rsa::parseKeyFileForm(form, form[1] == 0x80 ? 135 : 263);
    if (!pub) return std::nullopt;
    key.kind = KeyKind::Rsa;
    key.rsa = std::move(*pub);
    return key;
  }
  return std::nullopt;
}

std::optional<AnyPublicKey> publicKey(CommandContext& ctx, std::uint8_t fid) {
  if (fid == 0) {
    auto it = ctx.session().values.find(kTempPublic);
    if (it == ctx.session().values.end()) return std::nullopt;
    return parsePublicForm(it->second);
  }
  FileNode* file = publicKeyFile(ctx, fid);
  if (!file) return std::nullopt;
  return parsePublicForm(file->content);
}

void setTemporaryPublicKey(CommandContext& ctx, const Bytes& form) { ctx.session().values[kTempPublic] = form; }

void wipeValue(CommandContext& ctx, const std::string& name) {
  auto it = ctx.session().values.find(name);
  if (it == ctx.session().values.end()) return;
  qx::SecureWipe(it->second.data(), it->second.size());
  ctx.session().values.erase(it);
}

void setTemporaryPair(CommandContext& ctx, const sm2::KeyPair& pair) {
  wipeValue(ctx, kTempPairD);
  ctx.session().values[kTempPairD] = Bytes(pair.d.begin(), pair.d.end());
  Bytes pub(pair.pub.x);
  pub.insert(pub.end(), pair.pub.y.begin(), pair.pub.y.end());
  ctx.session().values[kTempPairPublic] = std::move(pub);
}

std::optional<sm2::KeyPair> temporaryPair(CommandContext& ctx) {
  auto& values = ctx.session().values;
  auto d = values.find(kTempPairD);
  auto pub = values.find(kTempPairPublic);
  if (d == values.end() || pub == values.end() || d->second.size() != 32 || pub->second.size() != 64)
    return std::nullopt;
  sm2::KeyPair pair;
  pair.d.assign(d->second.begin(), d->second.end());
  pair.pub.x.assign(pub->second.begin(), pub->second.begin() + 32);
  pair.pub.y.assign(pub->second.begin() + 32, pub->second.end());
  return pair;
}

}  // namespace vkey::keystore
