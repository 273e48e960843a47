// The checks before an operation touches the installation: room on every volume it
// writes to, and write access beside the installation directory.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace vimo::platform {

// The nearest existing directory at or above `path`. Fails with
// "absolute directory required" or "not a directory: %s".
Result<std::string> existingDirectory(FileSystem& fs, const std::string& path);

struct PreflightLayers {
  FileSystem& fs = HostFileSystem();
  const Environment& env = HostEnvironment();
};

// `cacheDirectory` empty means the cache under LOCALAPPDATA (UserFoldersUnder). `size` is the package size in bytes.
Error Preflight(const std::string& cacheDirectory, const std::string& installDirectory, std::int64_t size,
                const PreflightLayers& layers = {});

}  // namespace vimo::platform
