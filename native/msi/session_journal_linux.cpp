#include "msi/session_journal_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "msi/disk_full_linux.h"
#include "msi/write_all_linux.h"

namespace vimo::msi::standin {

namespace {

// One record a line, its fields separated by tabs. Paths are bytes, not necessarily UTF-8,
// so the three bytes that frame a record are escaped and everything else is kept as it is.
constexpr char kSeparator = '\t';

std::string escape(const std::string& field) {
  std::string out;
  for (char c : field) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::optional<std::vector<std::string>> fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == kSeparator) {
      out.emplace_back();
    } else if (c != '\\') {
      out.back() += c;
    } else if (++i < line.size() && (line[i] == '\\' || line[i] == 't' || line[i] == 'n')) {
      out.back() += line[i] == 't' ? '\t' : line[i] == 'n' ? '\n' : '\\';
    } else {
      return std::nullopt;
    }
  }
  return out;
}

constexpr const char* kPlace = "place";
constexpr const char* kRemove = "remove";
constexpr const char* kFolder = "folder";
constexpr const char* kCommit = "commit";

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

}  // namespace

SessionJournal::~SessionJournal() {
  if (fd_ >= 0) ::close(fd_);
}

Error SessionJournal::write(const std::string& line) {
  auto failed = [&](const char* what, int e) {
    if (IsNoSpace(e)) return DiskFull(folderOf(path_));
    return Error::New(std::string(what) + " " + path_ + ": " + std::strerror(e));
  };
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) return failed("create", errno);
  }
  if (int e = WriteAll(fd_, line)) return failed("write", e);
  if (::fdatasync(fd_) != 0) return failed("write", errno);
  return {};
}

Error SessionJournal::append(const FileChange& c) {
  std::string line = c.kind == FileChange::Kind::Place    ? kPlace
                     : c.kind == FileChange::Kind::Remove ? kRemove
                                                          : kFolder;
  for (const auto* f : {&c.path, &c.kept, &c.stopAt}) line += kSeparator + escape(*f);
  return write(line + "\n");
}

Error SessionJournal::appendCommit() { return write(std::string(kCommit) + "\n"); }

Error SessionJournal::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
    return Error::New("remove " + path_ + ": " + std::strerror(errno));
  return {};
}

Result<std::optional<SessionJournal::Contents>> SessionJournal::Read(const std::string& path) {
  // Without following a link and without waiting on a FIFO: only a regular file is a journal.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::optional<Contents>();
  if (fd < 0) return Fail("read " + path + ": " + std::strerror(errno));
  std::string text;
  struct stat st {};
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  int e = 0;
  char buf[65536];
  for (ssize_t n; regular && (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      e = errno;
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!regular) return Fail("read " + path + ": not a regular file");
  if (e) return Fail("read " + path + ": " + std::strerror(e));
  Contents contents;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    auto f = fields(text.substr(at, end - at));
    if (!f) break;
    if (f->size() == 1 && (*f)[0] == kCommit) {
      contents.committed = true;
      break;
    }
    if (f->size() != 4) break;
    const std::string& kind = (*f)[0];
    FileChange c{FileChange::Kind::Folder, (*f)[1], (*f)[2], (*f)[3]};
    if (kind == kPlace) c.kind = FileChange::Kind::Place;
    else if (kind == kRemove) c.kind = FileChange::Kind::Remove;
    else if (kind != kFolder) break;
    contents.changes.push_back(std::move(c));
  }
  return std::optional<Contents>(std::move(contents));
}

}  // namespace vimo::msi::standin
