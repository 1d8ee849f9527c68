// ISO 7816-4 file selection, binary file access and challenges.
#include "vkey/engine/iso_core_module.h"

#include <algorithm>

namespace vkey {

namespace {
constexpr std::uint8_t kIsoClass = 0x00;

// A file ID as SELECT finds it from the current DF: the MF, the current DF
// itself, a file in it, its parent, or a DF beside it.
FileNode* findForSelect(CommandContext& ctx, std::uint16_t fid) {
  if (fid == kMasterFileId) return &ctx.fs().mf();
  FileNode& df = ctx.currentDf();
  if (df.fid == fid) return &df;
  if (FileNode* c = df.child(fid)) return c;
  if (df.parent) {
    if (df.parent->fid == fid) return df.parent;
    FileNode* sibling = df.parent->child(fid);
    if (sibling && sibling->isDf()) return sibling;
  }
  return nullptr;
}
}  // namespace

void IsoCoreModule::install(Dispatcher& d) {
  d.add(kSelect, {kIsoClass}, "SELECT", &IsoCoreModule::select);
  d.add(kReadBinary, {kIsoClass}, "READ BINARY", &IsoCoreModule::readBinary);
  d.add(kUpdateBinary, {kIsoClass}, "UPDATE BINARY", &IsoCoreModule::updateBinary);
  d.add(kGetChallenge, {kIsoClass}, "GET CHALLENGE", &IsoCoreModule::getChallenge);
}

Bytes IsoCoreModule::selectAnswer(const FileNode& node) {
  Bytes out{static_cast<std::uint8_t>(node.isDf() ? 0x38 : 0x01)};
  putU16(out, node.isDf() ? 0 : static_cast<std::uint16_t>(std::min<std::size_t>(node.content.size(), 0xFFFF)));
  return out;
}

ResponseApdu IsoCoreModule::select(CommandContext& ctx, const CommandApdu& cmd) {
  FileNode* node = nullptr;
  switch (cmd.p1) {
    case 0x00:  // by file ID; no data selects the MF
      if (cmd.data.empty()) {
        node = &ctx.fs().mf();
      } else if (cmd.data.size() == 2) {
        node = findForSelect(ctx, getU16(cmd.data.data()));
      } else {
        return ResponseApdu::status(sw::kWrongLength);
      }
      break;
    case 0x04:  // by DF name
      if (cmd.data.empty()) return ResponseApdu::status(sw::kWrongLength);
      node = ctx.fs().findDfByName(cmd.data);
      break;
    default:
      return ResponseApdu::status(sw::kWrongP1P2);
  }
  if (!node) return ResponseApdu::status(sw::kFileNotFound);
  ctx.select(*node);
  if (cmd.p2 == 0x0C) return ResponseApdu::status(sw::kOk);  // no answer wanted
  return ResponseApdu::ok(selectAnswer(*node));
}

ResponseApdu IsoCoreModule::readBinary(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 & 0x80) return ResponseApdu::status(sw::kWrongP1P2);  // short file IDs are not used
  if (!cmd.hasLe) return ResponseApdu::status(sw::kWrongLength);
  FileNode* ef = ctx.currentEf();
  if (!ef) return ResponseApdu::status(sw::kNoCurrentEf);
  const std::size_t offset = cmd.p1p2();
  const std::size_t size = ef->content.size();
  if (offset >= size) return ResponseApdu::status(sw::kOffsetOutside);
  const std::size_t remaining = size - offset;
  if (remaining >= cmd.ne) {
    auto first = ef->content.begin() + static_cast<std::ptrdiff_t>(offset);
    return ResponseApdu::ok(Bytes(first, first + static_cast<std::ptrdiff_t>(cmd.ne)));
  }
  // Fewer bytes than asked for: the key names what is left (0x2XXX) and
  // the host reads again; beyond 12 bits it hands over the rest with 6282.
  if (remaining <= 0xFFF) return ResponseApdu::status(static_cast<std::uint16_t>(0x2000 | remaining));
  return ResponseApdu{Bytes(ef->content.begin() + static_cast<std::ptrdiff_t>(offset), ef->content.end()),
                      sw::kWarnEndOfFile};
}

ResponseApdu IsoCoreModule::updateBinary(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 & 0x80) return ResponseApdu::status(sw::kWrongP1P2);
  if (cmd.data.empty()) return ResponseApdu::status(sw::kWrongLength);
  FileNode* ef = ctx.currentEf();
  if (!ef) return ResponseApdu::status(sw::kNoCurrentEf);
  const std::size_t offset = cmd.p1p2();
  if (offset + cmd.data.size() > ef->content.size()) return ResponseApdu::status(sw::kOffsetOutside);
  std::copy(cmd.data.begin(), cmd.data.end(), ef->content.begin() + static_cast<std::ptrdiff_t>(offset));
  ctx.changed();
  return ResponseApdu::status(sw::kOk);
}

ResponseApdu IsoCoreModule::getChallenge(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 != 0 || cmd.p2 != 0) return ResponseApdu::status(sw::kWrongP1P2);
  if (!cmd.hasLe || cmd.ne > 256) return ResponseApdu::status(sw::kWrongLength);
  Bytes challenge = CommandContext::random(cmd.ne);
  ctx.session().values["challenge"] = challenge;
  return ResponseApdu::ok(std::move(challenge));
}

}  // namespace vkey
