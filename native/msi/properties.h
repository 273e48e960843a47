// The property string every session passes to Windows Installer: per-user, no restart of
// its own, into the chosen application folder, and for a repair every file again.
#pragma once

#include <string>

#include "base/error.h"

namespace vimo::msi {

inline constexpr const char* kRepairProperties = " REINSTALL=ALL REINSTALLMODE=amus";

// Fails with "invalid installation directory" unless `directory` is absolute and free of
// double quotes, NUL, carriage returns and line feeds, which could end the quoted value.
Result<std::string> msiProperties(const std::string& directory, bool repair);

}  // namespace vimo::msi
