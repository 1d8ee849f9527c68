// The application fixture of the virtual key.
#include "vkey/control/app_fixture.h"

#include <algorithm>
#include <stdexcept>

#include "vkey/engine/command_context.h"
#include "vkey/engine/device_keys.h"
#include "vkey/engine/key_records.h"
#include "vkey/engine/personalisation.h"

namespace vkey {
namespace {

Bytes H(const char* hex) { return *fromHex(hex); }

constexpr std::uint16_t kAppFlagsFileId = 0x000B;
constexpr std::size_t kAppFlagsSize = 16;

FileNode& ef(FileSystem& fs, FileNode& df, std::uint16_t fid, std::size_t size, Bytes meta) {
  FileNode* n = fs.createEf(df, fid, size, std::move(meta));
  if (!n) throw std::runtime_error("cannot create file " + std::to_string(fid));
  return *n;
}

Bytes binaryTemplate(std::size_t size, const char* access) {
  Bytes t{0x28, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size & 0xFF)};
  Bytes a = H(access);
  t.insert(t.end(), a.begin(), a.end());
  return t;
}

void put(Bytes& b, std::size_t at, const std::string& s, std::size_t room) {
  std::copy_n(s.begin(), std::min(s.size(), room), b.begin() + static_cast<std::ptrdiff_t>(at));
}

void putU32le(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void makeApplication(FileSystem& fs, const Bytes& atr, const KeySettings& settings, const AppFixture& app) {
  const std::string userPin =
      app.userPin.empty() ? std::string(settings.defaultUserPin.begin(), settings.defaultUserPin.end()) : app.userPin;
  if (userPin.size() > 32 || app.soPin.empty() || app.soPin.size() > 32 || app.tries < 1 || app.tries > 15 ||
      app.name.size() < 2 || app.name.size() > 32 || app.containers < 1 || app.containers > 32 ||
      app.dataObjects < 1 || app.dataObjects > 255 || app.label.size() > 32)
    throw std::runtime_error("application arguments out of range");
  DeviceKeys keys(settings);
  auto appKey = keys.keyOfType(2, atr);
  auto tradeKey = keys.keyOfType(14, atr);
  if (!appKey || !tradeKey) throw std::runtime_error("the ATR gives no device keys");

  Bytes dfMeta = H("3852 00F0F0FFFFFF");
  dfMeta.insert(dfMeta.end(), app.name.begin(), app.name.end());
  FileNode* df = fs.createDf(fs.mf(), app.dfId, Bytes(app.name.begin(), app.name.end()), dfMeta);
  if (!df) throw std::runtime_error("cannot create the application DF");

  ef(fs, *df, 0x0000, 512, H("3F0200FFEFFFFFFFEFFF"));
  df->records[KeyRecords::keyName(0xF9, 0x01)] = *appKey;
  df->records[KeyRecords::keyName(0xF9, 0x01) + ".hdr"] = H("F9F0EF0177");
  df->records[KeyRecords::keyName(0xF6, 0xFF)] = *tradeKey;
  df->records[KeyRecords::keyName(0xF6, 0xFF) + ".hdr"] = H("F6F1EFFFFF");
  const std::uint8_t c = static_cast<std::uint8_t>(app.tries * 16 + app.tries);
  PinObject so{Bytes(app.soPin.begin(), app.soPin.end()), H("FAF0EF02000102FFFFFF"), app.tries, app.tries, false};
  so.header[4] = c;
  PinObject user{Bytes(userPin.begin(), userPin.end()), H("FAF0EF030000FFFFFFFF"), app.tries, app.tries,
                 app.userPinChanged};
  user.header[4] = c;
  KeyRecords::storePin(*df, 0x01, so);
  KeyRecords::storePin(*df, 0x02, user);

  FileNode& change = ef(fs, *df, 0x0003, 258, binaryTemplate(258, "F0F1FFDFFFFFFF"));
  Bytes r = CommandContext::random(4);
  std::copy(r.begin(), r.end(), change.content.begin());

  FileNode& ver = ef(fs, *df, 0x0001, 132, binaryTemplate(132, "F1F1FFDFFFFFFF"));
  ver.content[0] = static_cast<std::uint8_t>(app.soPin.size());
  put(ver.content, 1, app.soPin, 32);
  ver.content[33] = static_cast<std::uint8_t>(userPin.size());
  put(ver.content, 34, userPin, 32);
  put(ver.content, 66, app.providerName, 63);
  ver.content[130] = static_cast<std::uint8_t>(app.containers);
  ver.content[131] = static_cast<std::uint8_t>(app.dataObjects);

  FileNode& info = ef(fs, *df, 0x0002, 208, binaryTemplate(208, "F1F1FFDFFFFFFF"));
  put(info.content, 0, app.label, 32);
  put(info.content, 32, "Quillonix System Co.,Ltd", 32);
  putU32le(info.content, 96, 0x0088060D);
  putU32le(info.content, 116, 6);
  putU32le(info.content, 120, 6);
  info.content[140] = 1;
  info.content[142] = 1;

  ef(fs, *df, 0x0008, 1, binaryTemplate(1, "F3F1FFDFFFFFFF"));
  const std::size_t index = 48 * app.containers + app.dataObjects;
  ef(fs, *df, 0x0006, index, binaryTemplate(index, "F1F1FFDFFFFFFF"));
  ef(fs, *df, 0x0005, 23 * app.dataObjects, binaryTemplate(23 * app.dataObjects, "F1F1FFDFFFFFFF"));
  for (unsigned k = 0; k < 2 * app.containers; ++k) {
    ef(fs, *df, static_cast<std::uint16_t>(0x11 + 2 * k), 650, H("3D028A3333EFDF0101EF"));
    ef(fs, *df, static_cast<std::uint16_t>(0x12 + 2 * k), 263, H("3E0107F1F1F1DFFF01FF"));
  }
  // The application's flag bytes (display language, transaction-text
  // encoding, PIN cache), all at their default 0.
  ef(fs, *df, kAppFlagsFileId, kAppFlagsSize, binaryTemplate(kAppFlagsSize, "F1F1FFDFFFFFFF"));
  if (FileNode* label = fs.mf().child(kLabelFileId)) {
    std::fill(label->content.begin(), label->content.end(), 0);
    put(label->content, 0, app.label, label->content.size());
  }
}

}  // namespace vkey
