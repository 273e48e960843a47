#include "msi/session_lock_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace vimo::msi::standin {
namespace {

// A record lock belongs to the process, so sessions within this process are kept apart here.
std::mutex gHeldMu;
std::set<std::string> gHeld;

}  // namespace

Result<std::optional<SessionLock>> SessionLock::TryAcquire(const std::string& path) {
  std::lock_guard held(gHeldMu);
  if (gHeld.count(path)) return std::optional<SessionLock>();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("session lock " + path + ": " + std::strerror(errno));
  // A process-owned record lock rather than flock: a child this process starts (a package
  // reader, say) holds a copy of every descriptor until its exec, and a copy would keep an
  // flock held after this process let it go; record locks are never inherited.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &whole) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EACCES || e == EAGAIN) return std::optional<SessionLock>();
    return Fail("session lock " + path + ": " + std::strerror(e));
  }
  gHeld.insert(path);
  return std::optional<SessionLock>(SessionLock(fd, path));
}

SessionLock::~SessionLock() {
  if (fd_ < 0) return;
  std::lock_guard held(gHeldMu);
  ::close(fd_);  // releases the record lock
  gHeld.erase(path_);
}

}  // namespace vimo::msi::standin
