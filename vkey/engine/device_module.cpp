// Device commands of the virtual key.
#include "vkey/engine/device_module.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "SecureBuffer.h"

#include "vkey/engine/key_records.h"
#include "vkey/engine/personalisation.h"

namespace vkey {
namespace {

constexpr std::uint8_t kIso = 0x00;
constexpr std::uint8_t kProprietary = 0x80;

ResponseApdu status(std::uint16_t sw) { return ResponseApdu::status(sw); }

Bytes mfRecord(CommandContext& ctx, const char* name) {
  auto& recs = ctx.fs().mf().records;
  auto it = recs.find(name);
  return it == recs.end() ? Bytes{} : it->second;
}

// The P3 byte as sent: a short Le of 256 is P3 0.
bool shortLe(const CommandApdu& cmd, std::size_t ne) {
  return cmd.hasLe && !cmd.extended && cmd.data.empty() && cmd.ne == ne;
}

ResponseApdu deviceInfo(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1p2() != 0) return status(sw::kWrongP1P2);
  return ResponseApdu::ok(mfRecord(ctx, mfrec::kDevInfo));
}

ResponseApdu serial(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 == 0x00 && cmd.p2 == 0x00 && cmd.data.empty()) return ResponseApdu::ok(mfRecord(ctx, mfrec::kSerial));
  if (cmd.p1 == 0x01 && cmd.p2 == 0x00) {
    if (cmd.data.empty() || cmd.data.size() > DeviceModule::kMaxSerial) return status(sw::kWrongLength);
    ctx.fs().mf().records[mfrec::kSerial] = cmd.data;
    ctx.changed();
    return status(sw::kOk);
  }
  return status(sw::kWrongP1P2);
}

// Erasing the MF removes every file and key of the user's; what the key was
// personalised with at the factory stays.
void eraseMasterFile(CommandContext& ctx) {
  FileNode& mf = ctx.fs().mf();
  mf.children.clear();
  for (auto it = mf.records.begin(); it != mf.records.end();) {
    const bool factory = it->first.compare(0, 4, "dev.") == 0 || it->first.compare(0, 5, "line.") == 0 ||
                         it->first == KeyRecords::keyName(KeyRecords::kExternalAuthType, KeyRecords::kExternalAuthId);
    it = factory ? std::next(it) : mf.records.erase(it);
  }
  personalise(ctx.fs(), ctx.atr(), ctx.profile());
  KeyRecords::clearVerified(ctx, mf);
  ctx.select(mf);
  ctx.changed();
}

// 80 0E 00 00 04 reads the free space, 80 0E 00 00 00 erases the MF: the
// key goes by P3 exactly, so that a host that sends the wrong one does not
// erase a key by mistake.
ResponseApdu spaceOrErase(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1p2() != 0) return status(sw::kWrongP1P2);
  if (shortLe(cmd, 4)) {
    const std::size_t used = ctx.fs().usedBytes();
    const std::size_t free = used < ctx.fs().capacity() ? ctx.fs().capacity() - used : 0;
    Bytes out;
    putU16(out, static_cast<std::uint16_t>(free >> 16));
    putU16(out, static_cast<std::uint16_t>(free & 0xFFFF));
    return ResponseApdu::ok(out);
  }
  if (shortLe(cmd, 256)) {
    eraseMasterFile(ctx);
    return status(sw::kOk);
  }
  return status(sw::kWrongLength);
}

ResponseApdu lifeCycle(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 != 0) return status(sw::kWrongP1P2);
  if (cmd.p2 == 0) {
    Bytes v = mfRecord(ctx, mfrec::kLifeCycle);
    if (v.size() != 1) v = {kFactoryLifeCycle};
    return ResponseApdu::ok(v);
  }
  if (cmd.p2 != 1 && cmd.p2 != 2) return status(sw::kWrongP1P2);
  ctx.fs().mf().records[mfrec::kLifeCycle] = Bytes{cmd.p2};
  ctx.changed();
  return status(sw::kOk);
}

ResponseApdu capabilities(CommandContext&, const CommandApdu& cmd) {
  if (cmd.p1p2() != 0) return status(sw::kWrongP1P2);
  const std::uint8_t* r = DeviceModule::kCapabilityRecord;
  return ResponseApdu::ok(Bytes(r, r + sizeof DeviceModule::kCapabilityRecord));
}

// The ATR again; the key keeps its session (selection, verified PINs, lines),
// since every process that opens the key asks for it.
ResponseApdu reset(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1p2() != 0) return status(sw::kWrongP1P2);
  return ResponseApdu::ok(ctx.atr());
}

FileNode* mfEf(CommandContext& ctx, const Bytes& data) {
  FileNode* ef = ctx.fs().mf().child(getU16(data.data()));
  return ef && !ef->isDf() ? ef : nullptr;
}

ResponseApdu readMfFile(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.data.size() != 4) return status(sw::kWrongLength);
  FileNode* ef = mfEf(ctx, cmd.data);
  if (!ef) return status(sw::kFileNotFound);
  const std::size_t offset = cmd.p1p2(), wanted = getU16(&cmd.data[2]), size = ef->content.size();
  if (wanted == 0) return status(sw::kWrongLength);
  if (offset >= size) return status(sw::kOffsetOutside);
  const std::size_t remaining = size - offset;
  // Like READ BINARY: fewer bytes than wanted are announced as 0x2XXX.
  if (remaining < wanted) return status(static_cast<std::uint16_t>(0x2000 | std::min<std::size_t>(remaining, 0xFFF)));
  auto first = ef->content.begin() + static_cast<std::ptrdiff_t>(offset);
  return ResponseApdu::ok(Bytes(first, first + static_cast<std::ptrdiff_t>(wanted)));
}

ResponseApdu updateMfFile(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.data.size() < 3) return status(sw::kWrongLength);
  FileNode* ef = mfEf(ctx, cmd.data);
  if (!ef) return status(sw::kFileNotFound);
  const std::size_t offset = cmd.p1p2(), n = cmd.data.size() - 2;
  if (offset + n > ef->content.size()) return status(sw::kOffsetOutside);
  std::copy(cmd.data.begin() + 2, cmd.data.end(), ef->content.begin() + static_cast<std::ptrdiff_t>(offset));
  ctx.changed();
  return status(sw::kOk);
}

// The FIPS state: mode 1 until 80 8C switches to FIPS mode (2); role 0.
ResponseApdu fipsState(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1p2() != 0) return status(sw::kWrongP1P2);
  Bytes v = mfRecord(ctx, mfrec::kFips);
  if (v.size() != 5) v = {0x01, 0x00, 0x00, 0x00, 0x00};
  return ResponseApdu::ok(v);
}

ResponseApdu gotoFips(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1p2() != 0) return status(sw::kWrongP1P2);
  ctx.fs().mf().records[mfrec::kFips] = Bytes{0x02, 0x00, 0x00, 0x00, 0x00};
  ctx.changed();
  return status(sw::kOk);
}

ResponseApdu cosConfig(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1 != 0x01 || cmd.p2 != 0x01) return status(sw::kWrongP1P2);
  if (cmd.data.size() != 5) return status(sw::kWrongLength);
  if (cmd.data[3] > 2) return status(sw::kWrongData);  // symmetric algorithm: 0 triple DES, 1 AES, 2 SM4
  ctx.fs().mf().records[mfrec::kCosConfig] = cmd.data;
  ctx.changed();
  return status(sw::kOk);
}

// A file as DELETE FILE and erase find it: in the current DF, the current DF
// itself, or a DF beside it.
FileNode* findFile(CommandContext& ctx, std::uint16_t fid) {
  FileNode& df = ctx.currentDf();
  if (FileNode* c = df.child(fid)) return c;
  if (df.parent && df.fid == fid) return &df;
  if (df.parent) {
    FileNode* sibling = df.parent->child(fid);
    if (sibling && sibling->isDf()) return sibling;
  }
  return nullptr;
}

// The private key the key keeps for a private-key file (record
// "prikey.<FID>" of its DF) is wiped with the file.
void forgetPrivateKey(FileNode& ef) {
  if (!ef.parent) return;
  char name[16];
  std::snprintf(name, sizeof name, "prikey.%04X", ef.fid);
  auto it = ef.parent->records.find(name);
  if (it == ef.parent->records.end()) return;
  qx::SecureWipe(it->second.data(), it->second.size());
  ef.parent->records.erase(it);
}

ResponseApdu deleteFile(CommandContext& ctx, const CommandApdu& cmd) {
  if (cmd.p1p2() != 0) return status(sw::kWrongP1P2);
  if (cmd.data.size() != 2) return status(sw::kWrongLength);
  FileNode* node = findFile(ctx, getU16(cmd.data.data()));
  if (!node) return status(sw::kFileNotFound);
  if (node->isDf()) {
    KeyRecords::clearVerified(ctx, *node);
    for (auto& r : node->records) qx::SecureWipe(r.second.data(), r.second.size());
  } else {
    forgetPrivateKey(*node);
  }
  const std::string gone = FileSystem::pathOf(*node);
  const bool current = node->isDf() && FileSystem::pathOf(ctx.currentDf()).rfind(gone, 0) == 0;
  FileNode* parent = node->parent;
  if (ctx.session().currentEf && !node->isDf() && &ctx.currentDf() == parent && *ctx.session().currentEf == node->fid)
    ctx.session().currentEf.reset();
  ctx.fs().remove(*node);
  if (current) ctx.select(*parent);
  ctx.changed();
  return status(sw::kOk);
}

// Erasing an EF zeroes its content (and forgets a private key kept for it).
ResponseApdu eraseFile(CommandContext& ctx, const CommandApdu& cmd) {
  if (!cmd.data.empty()) return status(sw::kWrongLength);
  FileNode* node = findFile(ctx, cmd.p1p2());
  if (!node || node->isDf()) return status(sw::kFileNotFound);
  std::fill(node->content.begin(), node->content.end(), 0);
  forgetPrivateKey(*node);
  ctx.changed();
  return status(sw::kOk);
}

}  // namespace

void DeviceModule::install(Dispatcher& d) {
  d.add(kDeviceInfo, {kProprietary}, "DEVICE INFO", &deviceInfo);
  d.add(kSerial, {kProprietary}, "SERIAL NUMBER", &serial);
  d.add(kSpaceOrErase, {kProprietary}, "FREE SPACE / ERASE MF", &spaceOrErase);
  d.add(kLifeCycle, {kProprietary}, "LIFE CYCLE", &lifeCycle);
  d.add(kCapabilities, {kProprietary}, "CAPABILITIES", &capabilities);
  d.add(kReset, {kIso}, "RESET", &reset);
  d.add(kReadMfFile, {kIso}, "READ MF FILE", &readMfFile);
  d.add(kUpdateMfFile, {kIso}, "UPDATE MF FILE", &updateMfFile);
  d.add(kFipsState, {kProprietary}, "FIPS STATE", &fipsState);
  d.add(kGotoFips, {kProprietary}, "GO TO FIPS MODE", &gotoFips);
  d.add(kCosConfig, {kProprietary}, "COS CONFIGURATION", &cosConfig);
  d.add(kDeleteFile, {kIso}, "DELETE FILE", &deleteFile);
  d.add(kEraseFile, {kProprietary}, "ERASE FILE", &eraseFile);
}

}  // namespace vkey
