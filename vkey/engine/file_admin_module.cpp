// File creation by template, and access checks on binary reads and writes.
#include "vkey/engine/file_admin_module.h"

#include <algorithm>

#include "vkey/engine/file_template.h"
#include "vkey/engine/security_state.h"

namespace vkey {

namespace {

constexpr std::uint8_t kIsoClass = 0x00;
constexpr std::uint8_t kKeyClass = 0x80;
constexpr std::uint8_t kReadBinary = 0xB0;
constexpr std::uint8_t kUpdateBinary = 0xD6;
constexpr std::size_t kMinDfName = 2;
constexpr std::size_t kMaxDfName = 32;

bool isEfType(std::uint8_t type) {
  return type == filetype::kBinary || type == filetype::kKeyFile || type == filetype::kPrivateKey ||
         type == filetype::kPublicKey;
}

// READ and UPDATE BINARY reach binary and public-key files only, and only
// when the security state meets the template's read or write byte.
class FileAccessFilter : public CommandFilter {
 public:
  ResponseApdu filter(CommandContext& ctx, const CommandApdu& cmd, const NextStep& next) override {
    if (cmd.cla != kIsoClass || (cmd.ins != kReadBinary && cmd.ins != kUpdateBinary)) return next(cmd);
    FileNode* ef = ctx.currentEf();
    if (!ef) return next(cmd);
    auto t = FileTemplate::of(*ef);
    if (!t) return next(cmd);  // a file the key holds from the factory
    if (t->type != filetype::kBinary && t->type != filetype::kPublicKey)
      return ResponseApdu::status(sw::kIncompatibleFile);
    const std::uint8_t right = cmd.ins == kReadBinary ? t->firstRight : t->secondRight;
    if (!accessAllowed(ctx, right)) return ResponseApdu::status(sw::kSecurityNotSatisfied);
    return next(cmd);
  }
};

}  // namespace

void FileAdminModule::install(Dispatcher& d) {
  d.add(kCreateFile, {kKeyClass}, "CREATE FILE", &FileAdminModule::create);
  d.addFilter(std::make_shared<FileAccessFilter>());
}

ResponseApdu FileAdminModule::create(CommandContext& ctx, const CommandApdu& cmd) {
  const std::uint16_t fid = cmd.p1p2();
  auto t = FileTemplate::parse(cmd.data);
  if (!t) return ResponseApdu::status(sw::kWrongLength);
  if (fid == kMasterFileId || fid == 0xFFFF) return ResponseApdu::status(sw::kWrongP1P2);
  FileNode& parent = ctx.currentDf();
  // The key's file functions take 6A86 for "that file exists already".
  if (parent.child(fid)) return ResponseApdu::status(sw::kWrongP1P2);
  if (t->type == filetype::kDirectory) {
    const std::size_t nameLen = cmd.data.size() - FileTemplate::kDfSize;
    if (nameLen < kMinDfName || nameLen > kMaxDfName) return ResponseApdu::status(sw::kWrongData);
    Bytes name(cmd.data.begin() + FileTemplate::kDfSize, cmd.data.end());
    if (ctx.fs().findDfByName(name)) return ResponseApdu::status(sw::kWrongP1P2);
    if (!ctx.fs().createDf(parent, fid, std::move(name), cmd.data)) return ResponseApdu::status(sw::kNotEnoughMemory);
    ctx.changed();
    return ResponseApdu::status(sw::kOk);
  }
  if (!isEfType(t->type) || t->size == 0) return ResponseApdu::status(sw::kWrongData);
  if (ctx.fs().usedBytes() + t->size > ctx.fs().capacity()) return ResponseApdu::status(sw::kNotEnoughMemory);
  if (!ctx.fs().createEf(parent, fid, t->size, cmd.data)) return ResponseApdu::status(sw::kNotEnoughMemory);
  ctx.changed();
  return ResponseApdu::status(sw::kOk);
}

}  // namespace vkey
