#include "platform/fd_closer_linux.h"

#include <unistd.h>

#include <cerrno>

#include "platform/system_error_linux.h"

namespace vimo::platform {

Error FdCloser::Close() {
  if (fd_ < 0) return {};
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return SystemError("close", path_, errno);
  return {};
}

}  // namespace vimo::platform
