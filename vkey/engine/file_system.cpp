// File tree of the virtual key.
#include "vkey/engine/file_system.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace vkey {

FileNode* FileNode::child(std::uint16_t id) const {
  for (const auto& c : children)
    if (c->fid == id) return c.get();
  return nullptr;
}

FileSystem::FileSystem() : mf_(std::make_unique<FileNode>()) {
  mf_->kind = FileKind::Df;
  mf_->fid = kMasterFileId;
}

static bool usableId(std::uint16_t fid) { return fid != kMasterFileId && fid != 0xFFFF; }

FileNode* FileSystem::createDf(FileNode& parent, std::uint16_t fid, Bytes name, Bytes meta) {
  if (!parent.isDf() || !usableId(fid) || parent.child(fid)) return nullptr;
  if (!name.empty() && findDfByName(name)) return nullptr;
  auto node = std::make_unique<FileNode>();
  node->kind = FileKind::Df;
  node->fid = fid;
  node->name = std::move(name);
  node->meta = std::move(meta);
  node->parent = &parent;
  parent.children.push_back(std::move(node));
  return parent.children.back().get();
}

FileNode* FileSystem::createEf(FileNode& parent, std::uint16_t fid, std::size_t size, Bytes meta) {
  if (!parent.isDf() || !usableId(fid) || parent.child(fid)) return nullptr;
  if (size > kMaxEfSize || usedBytes() + size > capacity_) return nullptr;
  auto node = std::make_unique<FileNode>();
  node->kind = FileKind::Ef;
  node->fid = fid;
  node->content.assign(size, 0);
  node->meta = std::move(meta);
  node->parent = &parent;
  parent.children.push_back(std::move(node));
  return parent.children.back().get();
}

bool FileSystem::remove(FileNode& node) {
  FileNode* parent = node.parent;
  if (!parent) return false;
  auto& siblings = parent->children;
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [&](const std::unique_ptr<FileNode>& c) { return c.get() == &node; });
  if (it == siblings.end()) return false;
  siblings.erase(it);
  return true;
}

static FileNode* findByName(FileNode& df, const Bytes& name) {
  if (df.isDf() && !df.name.empty() && df.name == name) return &df;
  for (auto& c : df.children)
    if (FileNode* hit = findByName(*c, name)) return hit;
  return nullptr;
}

FileNode* FileSystem::findDfByName(const Bytes& name) {
  if (name.empty()) return nullptr;
  return findByName(*mf_, name);
}

FileNode* FileSystem::resolve(const std::vector<std::uint16_t>& ids) {
  if (ids.empty() || ids.front() != kMasterFileId) return nullptr;
  FileNode* node = mf_.get();
  for (std::size_t i = 1; i < ids.size() && node; ++i) node = node->child(ids[i]);
  return node;
}

FileNode* FileSystem::resolve(const std::string& path) {
  std::vector<std::uint16_t> ids;
  std::stringstream in(path);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (part.size() != 4) return nullptr;
    auto b = fromHex(part);
    if (!b) return nullptr;
    ids.push_back(getU16(b->data()));
  }
  return resolve(ids);
}

std::vector<std::uint16_t> FileSystem::idsOf(const FileNode& node) {
  std::vector<std::uint16_t> ids;
  for (const FileNode* n = &node; n; n = n->parent) ids.push_back(n->fid);
  std::reverse(ids.begin(), ids.end());
  return ids;
}

std::string FileSystem::pathOf(const FileNode& node) {
  std::string out;
  for (std::uint16_t id : idsOf(node)) {
    char buf[6];
    std::snprintf(buf, sizeof buf, "%04X", id);
    if (!out.empty()) out += '/';
    out += buf;
  }
  return out;
}

std::size_t FileSystem::usedBytes() const {
  std::size_t used = 0;
  visit([&](const FileNode& n) { used += n.content.size(); });
  return used;
}

static void visitNode(const FileNode& n, const std::function<void(const FileNode&)>& fn) {
  fn(n);
  for (const auto& c : n.children) visitNode(*c, fn);
}

void FileSystem::visit(const std::function<void(const FileNode&)>& fn) const { visitNode(*mf_, fn); }

}  // namespace vkey
