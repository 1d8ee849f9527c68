// The creation template a file was made with (kept in FileNode::meta): its
// type, size and access bytes, as the key's file commands and key commands
// read them.
#pragma once

#include <cstdint>
#include <optional>

#include "vkey/engine/file_system.h"

namespace vkey {

namespace filetype {
constexpr std::uint8_t kBinary = 0x28;
constexpr std::uint8_t kDirectory = 0x38;
constexpr std::uint8_t kKeyFile = 0x3F;
constexpr std::uint8_t kPrivateKey = 0x3D;
constexpr std::uint8_t kPublicKey = 0x3E;
}  // namespace filetype

struct FileTemplate {
  static constexpr std::size_t kEfSize = 10;  // an EF's template
  static constexpr std::size_t kDfSize = 8;   // a DF's, before its name

  std::uint8_t type = 0;
  std::uint16_t size = 0;
  // Binary and public-key files: read and write. Private-key files: use
  // (signing, decryption, unwrapping) and write (generation, import).
  // Directories: the caller's rights value, recorded only.
  std::uint8_t firstRight = 0;
  std::uint8_t secondRight = 0;

  // The template of a file made by CREATE FILE; nothing for a file that the
  // key holds from the factory (no template).
  static std::optional<FileTemplate> of(const FileNode& node);
  // Parses template bytes as CREATE FILE receives them.
  static std::optional<FileTemplate> parse(const Bytes& data);
};

}  // namespace vkey
