// Linux file-system layer: lstat attributes (a symbolic link is the reparse point), a missing
// owner write bit as read-only, deletion through O_NOFOLLOW directory descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/sha256.h"
#include "platform/abstract_name_linux.h"
#include "platform/fd_closer_linux.h"
#include "platform/file_system.h"
#include "platform/os_errors.h"
#include "platform/system_error_linux.h"

namespace vimo::platform {
namespace {

constexpr int kLockAttempts = 100;

Attributes FromStat(const struct stat& st) {
  Attributes a;
  a.link = S_ISLNK(st.st_mode);
  a.directory = S_ISDIR(st.st_mode);
  a.readOnly = !a.link && (st.st_mode & S_IWUSR) == 0;
  return a;
}

// A single element: no separator, not "." or "..", no NUL.
Error CheckName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return Error::Wrap("entry " + name, errors::InvalidPath());
  return {};
}

class LinuxDirectory final : public Directory {
 public:
  LinuxDirectory(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~LinuxDirectory() override { ::close(fd_); }

  Result<std::vector<std::string>> names() override {
    int dup = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup < 0) return Fail(SystemError("open", path_, errno));
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
      int e = errno;
      ::close(dup);
      return Fail(SystemError("list", path_, e));
    }
    std::vector<std::string> out;
    errno = 0;
    while (dirent* d = ::readdir(dir)) {
      std::string name = d->d_name;
      if (name != "." && name != "..") out.push_back(std::move(name));
      errno = 0;
    }
    int e = errno;
    ::closedir(dir);
    if (e != 0) return Fail(SystemError("list", path_, e));
    return out;
  }

  Result<Attributes> attributes(const std::string& name) override {
    if (auto e = CheckName(name)) return Fail(e);
    struct stat st{};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(SystemError("lstat", child(name), errno));
    return FromStat(st);
  }

  Result<std::unique_ptr<Directory>> open(const std::string& name) override {
    auto fd = openBelow(name);
    if (!fd) return Fail(fd.error());
    return std::make_unique<LinuxDirectory>(*fd, child(name));
  }

  Error enter(const std::string& name) override {
    struct stat here{};
    if (::fstat(fd_, &here) != 0) return SystemError("stat", path_, errno);
    auto fd = openBelow(name);
    if (!fd) return fd.error();
    above_.push_back({here.st_dev, here.st_ino, path_.size()});
    ::close(fd_);
    fd_ = *fd;
    path_.append("/").append(name);
    return {};
  }

  // Up through "..", which needs no descriptor kept per level; the identity check stands in
  // for the descriptor: had this directory been moved elsewhere meanwhile, ".." would lead
  // out of the tree, and the walk would go on deleting by name there.
  Error leave() override {
    if (above_.empty()) return Error::New("leave " + path_ + ": nothing was entered");
    const Above& up = above_.back();
    const std::string upPath = path_.substr(0, up.pathLength);
    int fd = ::openat(fd_, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return SystemError("open", upPath, errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::close(fd);
      return SystemError("stat", upPath, e);
    }
    if (st.st_dev != up.dev || st.st_ino != up.ino) {
      ::close(fd);
      return Error::New("leave " + path_ + ": no longer inside " + upPath);
    }
    ::close(fd_);
    fd_ = fd;
    path_.resize(up.pathLength);
    above_.pop_back();
    return {};
  }

  Error clearReadOnly(const std::string& name) override {
    if (auto e = CheckName(name)) return e;
    struct stat st{};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return SystemError("lstat", child(name), errno);
    // AT_SYMLINK_NOFOLLOW: should the entry have become a link, this fails instead of
    // changing what the link points to.
    if (::fchmodat(fd_, name.c_str(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) != 0)
      return SystemError("chmod", child(name), errno);
    return {};
  }

  Error remove(const std::string& name, bool directory) override {
    if (auto e = CheckName(name)) return e;
    if (::unlinkat(fd_, name.c_str(), directory ? AT_REMOVEDIR : 0) != 0) return SystemError("remove", child(name), errno);
    return {};
  }

 private:
  // A directory entered from, kept as its identity and the length of its path.
  struct Above {
    dev_t dev;
    ino_t ino;
    std::size_t pathLength;
  };

  std::string child(const std::string& name) const { return path_ + "/" + name; }

  Result<int> openBelow(const std::string& name) const {
    if (auto e = CheckName(name)) return Fail(e);
    int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail(SystemError("open", child(name), errno));
    return fd;
  }

  int fd_;
  std::string path_;
  std::vector<Above> above_;
};

// The operation lock: the file, and the abstract name of its path, released together.
class HeldLock final : public FdCloser {
 public:
  HeldLock(int file, int name, std::string path) : FdCloser(file, std::move(path)), name_(name) {}
  ~HeldLock() override { HeldLock::Close(); }

  Error Close() override {
    Error err = FdCloser::Close();
    if (name_ >= 0) ::close(std::exchange(name_, -1));  // a socket's close has nothing to report
    return err;
  }

 private:
  int name_;
};

// One name per lock file, whatever path leads to it: the user and the SHA-256 of the file's
// path with its folder's links resolved. A folder deleted and made again keeps its name.
Result<std::string> LockName(const std::string& path) {
  const PathStyle& paths = PathStyle::Posix();
  char* folder = ::realpath(paths.parent(path).c_str(), nullptr);
  if (!folder) return Fail(SystemError("resolve", paths.parent(path), errno));
  std::string canonical = paths.join(folder, paths.baseName(path));
  std::free(folder);
  return "vimo-operation-lock-" + std::to_string(::getuid()) + "-" + Sha256Hex(canonical);
}

class LinuxFileSystem final : public FileSystem {
 public:
  const PathStyle& paths() const override { return PathStyle::Posix(); }

  Result<bool> isDirectory(const std::string& path) override {
    auto p = CPath(path);
    if (!p) return Fail(p.error());
    struct stat st{};
    if (::stat(*p, &st) != 0) return Fail(SystemError("stat", path, errno));
    return S_ISDIR(st.st_mode);
  }

  Result<Attributes> attributes(const std::string& path) override {
    auto p = CPath(path);
    if (!p) return Fail(p.error());
    struct stat st{};
    if (::lstat(*p, &st) != 0) return Fail(SystemError("lstat", path, errno));
    return FromStat(st);
  }

  Result<std::unique_ptr<Directory>> openDirectory(const std::string& path) override {
    auto p = CPath(path);
    if (!p) return Fail(p.error());
    int fd = ::open(*p, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      // ENOTDIR also means a missing path (a file where a folder was expected on the way);
      // an entry that is there but is no folder cannot be listed, which is not "missing".
      struct stat st{};
      if (err == ENOTDIR && ::lstat(*p, &st) == 0 && !S_ISDIR(st.st_mode))
        return Fail(Error::New("open " + path + ": not a directory"));
      return Fail(SystemError("open", path, err));
    }
    return std::make_unique<LinuxDirectory>(fd, path);
  }

  Error removeDirectory(const std::string& path) override {
    auto p = CPath(path);
    if (!p) return p.error();
    if (::rmdir(*p) != 0) return SystemError("remove", path, errno);
    return {};
  }

  Result<std::string> volume(const std::string& path) override {
    auto p = CPath(path);
    if (!p) return Fail(p.error());
    struct stat st{};
    if (::stat(*p, &st) != 0) return Fail(SystemError("stat", path, errno));
    return "dev:" + std::to_string(static_cast<unsigned long long>(st.st_dev));
  }

  Result<std::uint64_t> freeBytes(const std::string& path) override {
    auto p = CPath(path);
    if (!p) return Fail(p.error());
    struct statvfs vs{};
    if (::statvfs(*p, &vs) != 0) return Fail(SystemError("statvfs", path, errno));
    return static_cast<std::uint64_t>(vs.f_bavail) * vs.f_frsize;
  }

  Result<std::unique_ptr<Closer>> createNew(const std::string& path) override {
    auto p = CPath(path);
    if (!p) return Fail(p.error());
    int fd = ::open(*p, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(SystemError("create", path, errno));
    return std::make_unique<FdCloser>(fd, path);
  }

  Error removeFile(const std::string& path) override {
    auto p = CPath(path);
    if (!p) return p.error();
    if (::unlink(*p) != 0) return SystemError("remove", path, errno);
    return {};
  }

  // An flock alone is lost when the file is deleted while held, which Windows does not allow
  // for an unshared handle: the next installer would create a new file and lock that. So the
  // lock is first of all the file's abstract name, which no deletion reaches; the flock on the
  // file still keeps out an installer in another network namespace.
  Result<std::unique_ptr<Closer>> lockFile(const std::string& path) override {
    auto p = CPath(path);
    if (!p) return Fail(p.error());
    auto name = LockName(path);
    if (!name) return Fail(name.error());
    auto held = HoldAbstractName(*name);
    if (!held) return Fail(held.error());
    FdCloser nameHolder(*held, path);
    // Another program may remove the file (and another create it anew) between the open and
    // the lock: a lock on a file no longer at the path excludes nobody, so it is taken again
    // on the file that is there now. Bounded, as only a program doing that on purpose
    // could keep it going.
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
      int fd = ::open(*p, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return Fail(SystemError("open", path, errno));
      // flock belongs to the open file description, so a second open in this process is
      // refused as well, as with an unshared Windows handle.
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        return Fail(SystemError("lock", path, e));
      }
      struct stat heldFile{}, named{};
      if (::fstat(fd, &heldFile) == 0 && ::lstat(*p, &named) == 0 && heldFile.st_dev == named.st_dev &&
          heldFile.st_ino == named.st_ino)
        return std::make_unique<HeldLock>(fd, nameHolder.release(), path);
      ::close(fd);
    }
    return Fail(Error::New("lock " + path + ": the file keeps being replaced"));
  }
};

}  // namespace

FileSystem& HostFileSystem() {
  static LinuxFileSystem fs;
  return fs;
}

}  // namespace vimo::platform
