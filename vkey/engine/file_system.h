// The key's file system: a master file (0x3F00) holding dedicated files (DFs)
// and transparent elementary files (EFs). DFs also hold named records in which
// command modules keep what is not a file (keys, PINs, counters).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vkey/engine/bytes.h"

namespace vkey {

constexpr std::uint16_t kMasterFileId = 0x3F00;

enum class FileKind { Df, Ef };

struct FileNode {
  FileKind kind = FileKind::Ef;
  std::uint16_t fid = 0;
  Bytes name;     // DF name, may be empty
  Bytes content;  // EF body; its size is the file size
  Bytes meta;     // creation data as the key received it (kept for the owning module)
  std::map<std::string, Bytes> records;  // DF only
  std::vector<std::unique_ptr<FileNode>> children;
  FileNode* parent = nullptr;

  bool isDf() const { return kind == FileKind::Df; }
  FileNode* child(std::uint16_t id) const;
};

class FileSystem {
 public:
  // Room for file bodies, the key's total space as it reports it to the host
  // (SKF device information: 0x18C00 bytes); creating beyond it fails as "not
  // enough memory", so the free space never exceeds the total.
  static constexpr std::size_t kDefaultCapacity = 0x18C00;
  // File sizes travel as 16-bit numbers.
  static constexpr std::size_t kMaxEfSize = 0xFFFF;

  FileSystem();
  FileSystem(FileSystem&&) = default;
  FileSystem& operator=(FileSystem&&) = default;

  FileNode& mf() { return *mf_; }
  const FileNode& mf() const { return *mf_; }

  // Creation fails (nullptr) when the parent is not a DF, the ID is taken or
  // reserved (0x3F00, 0xFFFF), the size exceeds kMaxEfSize, or the capacity
  // would be exceeded.
  FileNode* createDf(FileNode& parent, std::uint16_t fid, Bytes name = {}, Bytes meta = {});
  FileNode* createEf(FileNode& parent, std::uint16_t fid, std::size_t size, Bytes meta = {});
  // Removes a DF or EF (not the MF) with everything below it.
  bool remove(FileNode& node);

  FileNode* findDfByName(const Bytes& name);
  // Paths are file IDs in hexadecimal from the MF down, joined by '/': "3F00/4D01/0006".
  FileNode* resolve(const std::string& path);
  FileNode* resolve(const std::vector<std::uint16_t>& ids);
  const FileNode* resolve(const std::string& path) const {
    return const_cast<FileSystem*>(this)->resolve(path);
  }
  static std::string pathOf(const FileNode& node);
  static std::vector<std::uint16_t> idsOf(const FileNode& node);

  std::size_t capacity() const { return capacity_; }
  std::size_t usedBytes() const;
  // Depth-first, parents before children.
  void visit(const std::function<void(const FileNode&)>& fn) const;

 private:
  std::unique_ptr<FileNode> mf_;
  std::size_t capacity_ = kDefaultCapacity;
};

}  // namespace vkey
