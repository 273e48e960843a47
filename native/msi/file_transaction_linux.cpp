#include "msi/file_transaction_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "msi/disk_full_linux.h"
#include "msi/write_all_linux.h"

namespace vimo::msi::standin {

namespace fs = std::filesystem;

namespace {
bool within(const fs::path& p, const fs::path& root) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

bool present(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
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

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string freshOf(const std::string& dest) { return dest + ".new"; }

// A name beside `dest` that nothing has, for the file it replaces.
std::string keptName(const std::string& dest) {
  for (int n = 0;; ++n) {
    std::string candidate = dest + ".rollback-" + std::to_string(n);
    if (!present(candidate)) return candidate;
  }
}

// Copies `source` to a new `dest` with `mode`; a full disk reads as one.
Error copyFile(const std::string& source, const std::string& dest, mode_t mode, const std::string& folder) {
  auto failed = [&](const std::string& path, int e) {
    if (IsNoSpace(e)) return DiskFull(folder);
    return Error::New("copy " + path + ": " + std::strerror(e));
  };
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failed(source, errno);
  int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return failed(dest, e);
  }
  int e = 0;
  std::string where = dest;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) e = errno, where = source;
      break;
    }
    if ((e = WriteAll(out, {buf, static_cast<std::size_t>(n)}))) break;
  }
  if (!e && ::fchmod(out, mode) != 0) e = errno;
  if (::close(out) != 0 && !e) e = errno;
  ::close(in);
  return e ? failed(where, e) : Error();
}

// Puts every change back as it was, newest first. Each step holds from any point the change
// reached, so a rollback can itself be interrupted and run again.
Error undo(const std::vector<FileChange>& changes) {
  std::vector<Error> errors;
  std::vector<std::string> folders;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    std::error_code ec;
    if (it->kind == FileChange::Kind::Folder) {
      folders.push_back(it->path);
      continue;
    }
    if (it->kind == FileChange::Kind::Place) {
      for (const auto& made : {freshOf(it->path), it->kept.empty() ? it->path : std::string()}) {
        if (!made.empty() && !fs::remove(made, ec) && ec) errors.push_back(Error::New("remove " + made + ": " + ec.message()));
      }
    }
    if (!it->kept.empty() && present(it->kept)) {
      // Still the same file under both names when the new one never took its place.
      if (sameFile(it->kept, it->path))
        fs::remove(it->kept, ec);
      else
        fs::rename(it->kept, it->path, ec);
      if (ec) errors.push_back(Error::New("restore " + it->path + ": " + ec.message()));
    }
  }
  // Innermost first; a folder that still holds anything stays.
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& dir : folders) {
    std::error_code ec;
    fs::remove(dir, ec);
  }
  return Error::Join(std::move(errors));
}

// Drops what a committed session kept aside.
void finish(const std::vector<FileChange>& changes) {
  for (const auto& c : changes) {
    std::error_code ec;
    if (!c.kept.empty()) fs::remove(c.kept, ec);
    if (c.kind == FileChange::Kind::Remove) removeEmptyParents(fs::path(c.path).parent_path(), c.stopAt);
  }
}

}  // namespace

FileTransaction::~FileTransaction() {
  if (!done_) rollback();
}

Error FileTransaction::record(FileChange change) {
  if (auto err = journal_.append(change)) return err;
  changes_.push_back(std::move(change));
  return {};
}

Error FileTransaction::place(const std::string& source, const std::string& dest, bool executable) {
  std::error_code ec;
  fs::path parent = fs::path(dest).parent_path();
  // The folders we make, outermost first, so a rollback can remove them.
  std::vector<std::string> missing;
  for (fs::path p = parent; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) missing.push_back(p.string());
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (auto err = record({FileChange::Kind::Folder, *it, "", ""})) return err;
  fs::create_directories(parent, ec);
  if (ec && IsNoSpace(ec)) return DiskFull(parent.string());
  if (ec) return Error::New("create " + parent.string() + ": " + ec.message());

  const std::string kept = present(dest) ? keptName(dest) : "";
  if (auto err = record({FileChange::Kind::Place, dest, kept, ""})) return err;
  const std::string fresh = freshOf(dest);
  if (auto err = copyFile(source, fresh, executable ? 0755 : 0644, parent.string())) return err;
  // The previous file is kept by a second name, so that `dest` is replaced in one step and
  // never missing, even to a reader of another process; a rename where links are refused.
  if (!kept.empty() && ::link(dest.c_str(), kept.c_str()) != 0) fs::rename(dest, kept, ec);
  if (ec) return Error::New("keep " + dest + ": " + ec.message());
  fs::rename(fresh, dest, ec);
  if (ec) return Error::New("install " + dest + ": " + ec.message());
  return {};
}

Error FileTransaction::remove(const std::string& dest, const std::string& stopAt) {
  if (!present(dest)) return {};
  const std::string kept = keptName(dest);
  if (auto err = record({FileChange::Kind::Remove, dest, kept, stopAt})) return err;
  std::error_code ec;
  fs::rename(dest, kept, ec);
  if (ec) return Error::New("keep " + dest + ": " + ec.message());
  return {};
}

Error FileTransaction::commit() {
  if (auto err = journal_.appendCommit()) return err;
  done_ = true;
  finish(changes_);
  journal_.discard();
  return {};
}

void FileTransaction::rollback() {
  done_ = true;
  if (!undo(changes_)) journal_.discard();
  changes_.clear();
}

Result<FileTransaction::Recovery> FileTransaction::Recover(const std::string& journalPath) {
  auto contents = SessionJournal::Read(journalPath);
  if (!contents) return Fail(contents.error());
  if (!*contents) return Recovery::None;
  SessionJournal journal(journalPath);
  if ((*contents)->committed) {
    finish((*contents)->changes);
  } else if (auto err = undo((*contents)->changes)) {
    return Fail(err);
  }
  if (auto err = journal.discard()) return Fail(err);
  return (*contents)->committed ? Recovery::Finished : Recovery::RolledBack;
}

}  // namespace vimo::msi::standin
