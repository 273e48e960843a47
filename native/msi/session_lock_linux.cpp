#include "msi/session_lock_linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vimo::msi::standin {

Result<std::optional<SessionLock>> SessionLock::TryAcquire(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("session lock " + path + ": " + std::strerror(errno));
  // flock belongs to this open file, so a second session in this process is refused as well.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::optional<SessionLock>();
    return Fail("session lock " + path + ": " + std::strerror(e));
  }
  return std::optional<SessionLock>(SessionLock(fd));
}

SessionLock::~SessionLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vimo::msi::standin
