// The operation lock: one installer process of the user works at a time.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "platform/closer.h"
#include "platform/file_system.h"

namespace vimo::platform {

// Holds `path` exclusively until the closer is closed; the file stays on disk. A path the
// system cannot take is returned as that error; every other failure is
// "another installer is running".
Result<std::unique_ptr<Closer>> Lock(const std::string& path, FileSystem& fs = HostFileSystem());

}  // namespace vimo::platform
