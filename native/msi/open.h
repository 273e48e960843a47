// Starting the installed launcher from its directory. It outlives the installer, which
// never stops it.
#pragma once

#include <string>

#include "base/error.h"

namespace vimo::msi {

// Starts "Vimo Launcher.exe" of `directory` and returns without waiting for it. Fails with
// the file-status error when the executable is missing, or the system's error when the start fails.
Error Open(const std::string& directory);

}  // namespace vimo::msi
