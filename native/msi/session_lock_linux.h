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
  SessionLock(SessionLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  SessionLock& operator=(SessionLock&&) = delete;
  ~SessionLock();

 private:
  SessionLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace vimo::msi::standin
