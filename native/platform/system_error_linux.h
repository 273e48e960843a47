// errno to error values for the Linux layers: the kinds in os_errors.h keep their sentinels,
// other codes keep the system's text.
#pragma once

#include <string>

#include "base/error.h"

namespace vimo::platform {

// "op path: reason".
Error SystemError(const std::string& op, const std::string& path, int err);
// The path as a C string; errors::InvalidPath() when it holds a NUL (which would cut it short).
Result<const char*> CPath(const std::string& path);

}  // namespace vimo::platform
