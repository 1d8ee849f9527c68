// Persistence of the key's lasting state (its file system with the records of
// the command modules) in a text file, rewritten atomically after each change.
//
// Format, one item a line, parents before children:
//   QXVKEY-STATE 1
//   DF <path> <name-hex|-> <meta-hex|->
//   EF <path> <size> <meta-hex|-> <content-hex|->
//   REC <df-path> <record-name> <value-hex|->
//   END
#pragma once

#include <optional>
#include <string>

#include "vkey/engine/file_system.h"

namespace vkey {

class StateFile {
 public:
  explicit StateFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // The stored state; a missing file gives a factory-new file system.
  // Throws std::runtime_error for a file that cannot be read or parsed.
  FileSystem load() const;
  // Writes a temporary file beside the state file and renames it into place.
  // Throws std::runtime_error on failure.
  void save(const FileSystem& fs) const;

  static std::string serialize(const FileSystem& fs);
  static std::optional<FileSystem> parse(const std::string& text);

  // Record names are stored as they are: letters, digits and "._-/:" only.
  static bool validRecordName(const std::string& name);

 private:
  std::string path_;
};

}  // namespace vkey
