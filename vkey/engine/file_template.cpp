// Reading a file's creation template.
#include "vkey/engine/file_template.h"

namespace vkey {

std::optional<FileTemplate> FileTemplate::parse(const Bytes& data) {
  if (data.size() < kDfSize) return std::nullopt;
  FileTemplate t;
  t.type = data[0];
  t.size = getU16(&data[1]);
  t.firstRight = data[3];
  t.secondRight = data[4];
  if (t.type != filetype::kDirectory && data.size() != kEfSize) return std::nullopt;
  return t;
}

std::optional<FileTemplate> FileTemplate::of(const FileNode& node) {
  if (node.meta.empty()) return std::nullopt;
  return parse(node.meta);
}

}  // namespace vkey
