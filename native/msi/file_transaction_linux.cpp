#include "msi/file_transaction_linux.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace vimo::msi::standin {

namespace fs = std::filesystem;

namespace {
bool within(const fs::path& p, const fs::path& root) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

// Removes `dir` and its parents while they are empty, never leaving `stopAt`.
void removeEmptyParents(fs::path dir, const fs::path& stopAt) {
  std::error_code ec;
  while (within(dir, stopAt) && fs::is_directory(dir, ec) && fs::is_empty(dir, ec)) {
    fs::remove(dir, ec);
    if (ec || dir == stopAt) break;
    dir = dir.parent_path();
  }
}
}  // namespace

FileTransaction::~FileTransaction() {
  if (!done_) rollback();
}

Error FileTransaction::keepAside(const std::string& dest, std::string& kept) {
  std::error_code ec;
  kept.clear();
  if (!fs::exists(fs::symlink_status(dest, ec))) return {};
  for (int n = 0;; ++n) {
    std::string candidate = dest + ".rollback-" + std::to_string(n);
    if (fs::exists(fs::symlink_status(candidate, ec))) continue;
    fs::rename(dest, candidate, ec);
    if (ec) return Error::New("keep " + dest + ": " + ec.message());
    kept = candidate;
    return {};
  }
}

Error FileTransaction::place(const std::string& source, const std::string& dest, bool executable) {
  std::error_code ec;
  fs::path parent = fs::path(dest).parent_path();
  // Remember the folders we make, outermost first, so a rollback can remove them.
  std::vector<std::string> missing;
  for (fs::path p = parent; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) missing.push_back(p.string());
  fs::create_directories(parent, ec);
  if (ec) return Error::New("create " + parent.string() + ": " + ec.message());
  createdDirs_.insert(createdDirs_.end(), missing.begin(), missing.end());

  std::string fresh = dest + ".new";
  fs::copy_file(source, fresh, fs::copy_options::overwrite_existing, ec);
  if (ec) return Error::New("copy " + dest + ": " + ec.message());
  ::chmod(fresh.c_str(), executable ? 0755 : 0644);
  std::string kept;
  if (auto err = keepAside(dest, kept)) {
    fs::remove(fresh, ec);
    return err;
  }
  fs::rename(fresh, dest, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    if (!kept.empty()) fs::rename(kept, dest, ignored);
    return Error::New("install " + dest + ": " + ec.message());
  }
  changes_.push_back({dest, kept, true});
  return {};
}

Error FileTransaction::remove(const std::string& dest) {
  std::string kept;
  if (auto err = keepAside(dest, kept)) return err;
  if (!kept.empty()) changes_.push_back({dest, kept, false});
  return {};
}

void FileTransaction::commit(const std::string& stopAt) {
  done_ = true;
  std::error_code ec;
  for (const auto& c : changes_) {
    if (!c.kept.empty()) fs::remove(c.kept, ec);
    if (!c.placed) removeEmptyParents(fs::path(c.dest).parent_path(), stopAt);
  }
}

void FileTransaction::rollback() {
  done_ = true;
  std::error_code ec;
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    if (it->placed) fs::remove(it->dest, ec);
    if (!it->kept.empty()) fs::rename(it->kept, it->dest, ec);
  }
  // Innermost first; a folder that still holds anything stays.
  std::sort(createdDirs_.begin(), createdDirs_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& dir : createdDirs_) fs::remove(dir, ec);
  changes_.clear();
}

}  // namespace vimo::msi::standin
