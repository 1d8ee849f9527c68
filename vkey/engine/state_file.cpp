// Reading and atomic writing of the key's state file.
#include "vkey/engine/state_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace vkey {

namespace {

// Turns the key's file tree into line-based text and back, and keeps that text in one file. save
// writes what serialize gives to a temporary file and renames it over the old one; load hands the
// file's text to parse, which rebuilds the tree line by line. Fields are split at whitespace, so
// no field may be empty or hold a blank. parse gives a tree for a complete text or nothing, and
// load turns that nothing into an exception.
const char kMagic[] = "QXVKEY-STATE 1";

// An empty value becomes a dash, since an empty field would vanish and the fields after it would
// move up by one.
std::string hexOrDash(const Bytes& b) { return b.empty() ? "-" : toHex(b); }

std::optional<Bytes> parseHexOrDash(const std::string& s) {
  if (s == "-") return Bytes{};
  return fromHex(s);
}

// Splits a path into its parent path and its own file ID.
bool splitPath(const std::string& path, std::string& parent, std::uint16_t& fid) {
  // The last slash parts the two: "3F00/4D0F" gives parent "3F00" and fid 0x4D0F. A path without a
  // slash fails, so no line can create the root.
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  parent = path.substr(0, slash);
  std::string last = path.substr(slash + 1);
  if (last.size() != 4) return false;
  auto b = fromHex(last);
  if (!b) return false;
  fid = getU16(b->data());
  return true;
}

}  // namespace

// Blanks and line breaks are refused because the name is written unescaped and would otherwise
// split into more fields or lines.
bool StateFile::validRecordName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-' || c == '/' || c == ':';
    if (!ok) return false;
  }
  return true;
}

std::string StateFile::serialize(const FileSystem& fs) {
  std::ostringstream out;
  out << kMagic << '\n';
  fs.visit([&](const FileNode& n) {
    const std::string path = FileSystem::pathOf(n);
    if (n.isDf()) {
      // The root has no parent and gets no DF line, since parse starts from a FileSystem that
      // already has it; its records are still written.
      if (n.parent) out << "DF " << path << ' ' << hexOrDash(n.name) << ' ' << hexOrDash(n.meta) << '\n';
      for (const auto& [name, value] : n.records)
        out << "REC " << path << ' ' << name << ' ' << hexOrDash(value) << '\n';
    } else {
      out << "EF " << path << ' ' << n.content.size() << ' ' << hexOrDash(n.meta) << ' '
          << hexOrDash(n.content) << '\n';
    }
  });
  out << "END\n";
  return out.str();
}

std::optional<FileSystem> StateFile::parse(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return std::nullopt;
  FileSystem fs;
  bool ended = false;
  while (std::getline(in, line)) {
    if (ended) return std::nullopt;  // nothing may follow END
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "END") {
      ended = true;
    } else if (tag == "DF") {
      std::string path, nameHex, metaHex, parentPath;
      std::uint16_t fid = 0;
      if (!(fields >> path >> nameHex >> metaHex) || !splitPath(path, parentPath, fid)) return std::nullopt;
      auto name = parseHexOrDash(nameHex);
      auto meta = parseHexOrDash(metaHex);
      FileNode* parent = fs.resolve(parentPath);
      if (!name || !meta || !parent || !fs.createDf(*parent, fid, *name, *meta)) return std::nullopt;
    } else if (tag == "EF") {
      std::string path, metaHex, contentHex, parentPath;
      std::size_t size = 0;
      std::uint16_t fid = 0;
      if (!(fields >> path >> size >> metaHex >> contentHex) || !splitPath(path, parentPath, fid))
        return std::nullopt;
      auto meta = parseHexOrDash(metaHex);
      auto content = parseHexOrDash(contentHex);
      FileNode* parent = fs.resolve(parentPath);
      // The stored size is a cross-check: size 3 with content A1B2 is refused, as the hex gives 2
      // bytes.
      if (!meta || !content || content->size() != size || !parent) return std::nullopt;
      FileNode* ef = fs.createEf(*parent, fid, size, *meta);
      if (!ef) return std::nullopt;
      ef->content = std::move(*content);
    } else if (tag == "REC") {
      std::string path, name, valueHex;
      if (!(fields >> path >> name >> valueHex) || !validRecordName(name)) return std::nullopt;
      auto value = parseHexOrDash(valueHex);
      FileNode* df = fs.resolve(path);
      if (!value || !df || !df->isDf()) return std::nullopt;
      df->records[name] = std::move(*value);
    } else {
      return std::nullopt;
    }
  }
  if (!ended) return std::nullopt;  // cut off
  return fs;
}

FileSystem StateFile::load() const {
  // Only a missing file means a new key. Other failures go on to the open below, so that state
  // which cannot be reached is not taken for none.
  if (::access(path_.c_str(), F_OK) != 0 && errno == ENOENT) return FileSystem{};
  std::ifstream in(path_, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open state file " + path_);
  std::stringstream buf;
  buf << in.rdbuf();
  if (buf.str().empty()) return FileSystem{};  // an empty file counts as absent
  auto fs = parse(buf.str());
  if (!fs) throw std::runtime_error("state file " + path_ + " is damaged");
  return std::move(*fs);
}

void StateFile::save(const FileSystem& fs) const {
  const std::string text = serialize(fs);
  const std::string tmp = path_ + ".tmp";
  // The temporary file lies in the same directory, so the rename stays on one file system and
  // swaps the text in one step; until then the old file is untouched. O_TRUNC clears what an
  // interrupted save left behind.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(errno));
  std::size_t done = 0;
  // write may take only part of the text, so each round goes on from done.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept before close and unlink, which may overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot replace " + path_ + ": " + std::strerror(err));
  }
}

}  // namespace vkey
