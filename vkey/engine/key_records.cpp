// Key and PIN records of the key's DFs.
#include "vkey/engine/key_records.h"

#include <cstdio>

namespace vkey {
namespace {
constexpr const char* kVerifiedPrefix = "auth.pin.";

std::string hex2(std::uint8_t v) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

std::string verifiedName(const FileNode& df, std::uint8_t role) {
  return kVerifiedPrefix + FileSystem::pathOf(df) + "." + hex2(role);
}
}  // namespace

std::string KeyRecords::keyName(std::uint8_t type, std::uint8_t id) { return "key." + hex2(type) + hex2(id); }

std::string KeyRecords::pinName(std::uint8_t role) { return "pin." + hex2(role); }

std::optional<Bytes> KeyRecords::secureMessagingKey(const FileNode& df) {
  const std::string name = keyName(kExternalAuthType, kExternalAuthId);
  for (const FileNode* n = &df; n; n = n->parent) {
    auto it = n->records.find(name);
    if (it != n->records.end() && it->second.size() == 16) return it->second;
  }
  return std::nullopt;
}

std::optional<PinObject> KeyRecords::findPin(FileNode& df, std::uint8_t role, FileNode** owner) {
  const std::string name = pinName(role);
  for (FileNode* n = &df; n; n = n->parent) {
    auto pin = n->records.find(name);
    auto hdr = n->records.find(name + ".hdr");
    auto state = n->records.find(name + ".state");
    if (pin == n->records.end() || hdr == n->records.end() || state == n->records.end()) continue;
    if (hdr->second.size() < 5 || state->second.size() != 2) continue;
    PinObject p;
    p.pin = pin->second;
    p.header = hdr->second;
    p.limit = static_cast<std::uint8_t>(p.header[4] >> 4);
    p.tries = state->second[0];
    p.changed = state->second[1] == 1;
    if (owner) *owner = n;
    return p;
  }
  return std::nullopt;
}

void KeyRecords::storePin(FileNode& df, std::uint8_t role, const PinObject& pin) {
  const std::string name = pinName(role);
  df.records[name] = pin.pin;
  df.records[name + ".hdr"] = pin.header;
  df.records[name + ".state"] = Bytes{pin.tries, static_cast<std::uint8_t>(pin.changed ? 1 : 0)};
}

bool KeyRecords::pinVerified(CommandContext& ctx, const FileNode& df, std::uint8_t role) {
  return ctx.session().values.count(verifiedName(df, role)) != 0;
}

void KeyRecords::setPinVerified(CommandContext& ctx, const FileNode& df, std::uint8_t role, bool verified) {
  if (verified) ctx.session().values[verifiedName(df, role)] = Bytes{1};
  else ctx.session().values.erase(verifiedName(df, role));
}

void KeyRecords::clearVerified(CommandContext& ctx, const FileNode& df) {
  const std::string prefix = kVerifiedPrefix + FileSystem::pathOf(df);
  auto& values = ctx.session().values;
  for (auto it = values.begin(); it != values.end();)
    it = it->first.compare(0, prefix.size(), prefix) == 0 ? values.erase(it) : std::next(it);
}

}  // namespace vkey
