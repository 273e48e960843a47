// The kinds of operating-system failure that the algorithms branch on. The OS layers
// wrap these, so a caller asks `err.is(errors::NotExist())` whatever the platform.
#pragma once

#include "base/error.h"

namespace vimo::platform::errors {

// File or path not found (Windows 2 and 3; ENOENT, ENOTDIR).
const Error& NotExist();
// Access denied (Windows 5; EACCES, EPERM).
const Error& AccessDenied();
// In use by another program (Windows 32; EBUSY).
const Error& Busy();
// The name is taken (Windows 80 and 183; EEXIST).
const Error& Exists();
// No process has the id (Windows 87 from OpenProcess; ESRCH).
const Error& NoProcess();
// A path that cannot be handed to the system: it holds a NUL character or invalid UTF-8.
const Error& InvalidPath();

}  // namespace vimo::platform::errors
