// The stand-in's per-user session lock: one Windows Installer session at a time across every
// process of the user, held on a lock file in the stand-in's registry.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace vimo::msi::standin {

class SessionLock {
 public:
  // None when another session holds it; an error when the lock file cannot be opened.
  static Result<std::optional<SessionLock>> TryAcquire(const std::string& path);
  SessionLock(SessionLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SessionLock& operator=(SessionLock&&) = delete;
  ~SessionLock();

 private:
  explicit SessionLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace vimo::msi::standin
