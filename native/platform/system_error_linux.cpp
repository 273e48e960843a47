/*
 * Turns errno values into errors, wrapping shared sentinels so that callers can test the kind with
 * is(), and checks paths before they go to C calls.
 */
#include "platform/system_error_linux.h"

#include <cerrno>
#include <cstring>

#include "platform/os_errors.h"

namespace vimo::platform {

Error SystemError(const std::string& op, const std::string& path, int err) {
  std::string context = path.empty() ? op : op + " " + path;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return Error::Wrap(context, errors::NotExist());
    case EACCES:
    case EPERM:
      return Error::Wrap(context, errors::AccessDenied());
    case EBUSY:
      return Error::Wrap(context, errors::Busy());
    case EEXIST:
      return Error::Wrap(context, errors::Exists());
    case ESRCH:
      return Error::Wrap(context, errors::NoProcess());
    default:
      return Error::New(context + ": " + std::strerror(err));
  }
}

// The pointer borrows from `path`, so the string must outlive it and stay unchanged while it is
// used.
Result<const char*> CPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Fail(errors::InvalidPath());
  return path.c_str();
}

}  // namespace vimo::platform
