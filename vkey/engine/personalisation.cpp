// Factory personalisation of the virtual key.
#include "vkey/engine/personalisation.h"

#include "vkey/engine/device_keys.h"
#include "vkey/engine/key_crypto.h"
#include "vkey/engine/key_records.h"

namespace vkey {

std::optional<std::string> KeyModel::named(const std::string& name) {
  if (name == "plain") return std::string(kPlain);
  if (name == "line" || name == "h57") return std::string(kLine);
  if (name == "display") return std::string(kDisplay);
  return std::nullopt;
}

static std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool KeyModel::hasLine(const std::string& devInfo) { return upper(devInfo).find("H57") != std::string::npos; }

bool KeyModel::hasDisplay(const std::string& devInfo) {
  const std::string u = upper(devInfo);
  return u.find("R83T83") != std::string::npos || (u.size() >= 3 && u.compare(u.size() - 3, 3, "736") == 0);
}

bool personalise(FileSystem& fs, const Bytes& atr, const KeyProfile& profile) {
  FileNode& mf = fs.mf();
  bool changed = false;
  auto set = [&](const std::string& name, const Bytes& value, bool replace) {
    auto it = mf.records.find(name);
    if (it != mf.records.end() && (!replace || it->second == value)) return;
    mf.records[name] = value;
    changed = true;
  };
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  set(mfrec::kDevInfo, text(profile.devInfo.empty() ? KeyModel::kPlain : profile.devInfo), !profile.devInfo.empty());
  // A serial number of the key's own: 16 characters from the ATR's digest.
  std::string serial = profile.serial;
  if (serial.empty()) serial = "QV" + toHex(crypto::digest(crypto::Hash::Sha1, atr)).substr(0, 14);
  set(mfrec::kSerial, text(serial), !profile.serial.empty());
  set(mfrec::kLifeCycle, Bytes{kFactoryLifeCycle}, false);
  set(mfrec::kDevAuthKey, profile.devAuthKey, false);
  const unsigned ms = profile.confirmTimeoutMs;
  set(mfrec::kConfirmMs, Bytes{static_cast<std::uint8_t>(ms >> 24), static_cast<std::uint8_t>(ms >> 16),
                               static_cast<std::uint8_t>(ms >> 8), static_cast<std::uint8_t>(ms)},
      true);
  if (auto mfKey = DeviceKeys(profile.settings).keyOfType(1, atr))
    set(KeyRecords::keyName(KeyRecords::kExternalAuthType, KeyRecords::kExternalAuthId), *mfKey, false);
  if (!mf.child(kLabelFileId) && fs.createEf(mf, kLabelFileId, kLabelSize)) changed = true;
  return changed;
}

}  // namespace vkey
