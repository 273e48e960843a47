/*
 * Delegates locking to the file system layer and only sorts its failures, so that layer's closer
 * is returned unchanged.
 */
#include "platform/lock.h"

#include "platform/os_errors.h"

namespace vimo::platform {

Result<std::unique_ptr<Closer>> Lock(const std::string& path, FileSystem& fs) {
  auto held = fs.lockFile(path);
  if (held) return held;
  if (held.error().is(errors::InvalidPath())) return held;
  return Fail("another installer is running");
}

}  // namespace vimo::platform
