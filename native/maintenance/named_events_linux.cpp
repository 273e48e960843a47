// Linux named events: a lock file per event in a directory only the user can reach.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "maintenance/named_events.h"
#include "platform/fd_closer_linux.h"
#include "platform/system_error_linux.h"

namespace vimo::maintenance {
namespace {

using platform::SystemError;

// The directory must be the user's own, a real directory, closed to everyone else; a
// shared /tmp could otherwise hand us someone else's directory or link.
Error CheckPrivate(const std::string& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return SystemError("lstat", dir, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return Error::New("event directory not private: " + dir);
  return {};
}

Result<std::string> EventDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    if (auto err = CheckPrivate(runtime)) return Fail(err);
    return std::string(runtime);
  }
  std::string dir = "/tmp/vimo-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(SystemError("mkdir", dir, errno));
  if (auto err = CheckPrivate(dir)) return Fail(err);
  return dir;
}

Result<std::string> EventPath(const std::string& name) {
  std::string file;
  for (char c : name) {
    if (c == '\0' || c == '/') return Fail(Error::New("invalid event name"));
    file += c == '\\' ? '-' : c;
  }
  auto dir = EventDirectory();
  if (!dir) return dir;
  return *dir + "/" + file;
}

int Lock(int fd, int cmd, short type) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  for (;;) {
    int rc = ::fcntl(fd, cmd, &fl);
    if (rc == 0 || errno != EINTR) return rc;
  }
}

class HeldEvent final : public platform::FdCloser {
 public:
  using FdCloser::FdCloser;
  ~HeldEvent() override { HeldEvent::Close(); }
  Error Close() override {
    if (fd() < 0) return {};
    // Only a holder that can turn its shared lock exclusive is the last one; it deletes the
    // file while still holding it, so a newcomer that opened it too sees the unlink and retries.
    if (Lock(fd(), F_OFD_SETLK, F_WRLCK) == 0) ::unlink(path().c_str());
    return FdCloser::Close();
  }
};

class LinuxNamedEvents final : public NamedEvents {
 public:
  Result<std::unique_ptr<platform::Closer>> hold(const std::string& name) override {
    auto path = EventPath(name);
    if (!path) return Fail(path.error());
    for (;;) {
      int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return Fail(SystemError("open", *path, errno));
      if (Lock(fd, F_OFD_SETLKW, F_RDLCK) != 0) {
        int e = errno;
        ::close(fd);
        return Fail(SystemError("lock", *path, e));
      }
      // The last holder may have deleted the file between our open and our lock.
      struct stat held{}, named{};
      if (::fstat(fd, &held) == 0 && ::lstat(path->c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino)
        return std::make_unique<HeldEvent>(fd, *path);
      ::close(fd);
    }
  }

  Result<bool> isSet(const std::string& name) override {
    auto path = EventPath(name);
    if (!path) return Fail(path.error());
    int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return false;
      return Fail(SystemError("open", *path, errno));
    }
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int rc = ::fcntl(fd, F_OFD_GETLK, &fl);
    int e = errno;
    ::close(fd);
    if (rc != 0) return Fail(SystemError("lock query", *path, e));
    return fl.l_type != F_UNLCK;
  }
};

}  // namespace

NamedEvents& HostNamedEvents() {
  static LinuxNamedEvents events;
  return events;
}

}  // namespace vimo::maintenance
