// Selection helpers and randomness for command handlers.
#include "vkey/engine/command_context.h"

#include <random>

namespace vkey {

FileNode& CommandContext::currentDf() {
  FileNode* df = fs_.resolve(session_.currentDf);
  if (!df || !df->isDf()) {
    session_.currentDf = {kMasterFileId};
    session_.currentEf.reset();
    return fs_.mf();
  }
  return *df;
}

FileNode* CommandContext::currentEf() {
  if (!session_.currentEf) return nullptr;
  FileNode* ef = currentDf().child(*session_.currentEf);
  if (!ef || ef->isDf()) {
    session_.currentEf.reset();
    return nullptr;
  }
  return ef;
}

void CommandContext::select(FileNode& node) {
  if (node.isDf()) {
    session_.currentDf = FileSystem::idsOf(node);
    session_.currentEf.reset();
  } else {
    session_.currentDf = FileSystem::idsOf(*node.parent);
    session_.currentEf = node.fid;
  }
}

const KeyProfile& CommandContext::profile() const {
  static const KeyProfile defaults;
  return profile_ ? *profile_ : defaults;
}

const Bytes& CommandContext::atr() const {
  static const Bytes none;
  return atr_ ? *atr_ : none;
}

Bytes CommandContext::random(std::size_t n) {
  static thread_local std::random_device device;
  Bytes out(n);
  for (std::size_t i = 0; i < n; i += 4) {
    unsigned v = device();
    for (std::size_t j = 0; j < 4 && i + j < n; ++j) out[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
  }
  return out;
}

}  // namespace vkey
