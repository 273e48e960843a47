// The health check of an installed launcher: every file it needs to run and to update itself
// is present as a non-empty regular file.
#pragma once

#include <array>
#include <string>

#include "base/launcher_executable.h"

namespace vimo::msi {

// Relative to the installation directory, in the order checked.
inline constexpr std::array<const char*, 7> kRequiredFiles = {
    kLauncherExecutable,
    "resources/VimoSetup.exe",
    "resources/emblem.ico",
    "resources/gatekit-base.json",
    "resources/quill-model-template.json",
    "resources/bridges/nimbra.exe",
    "resources/bridges/sorrel.exe",
};

// Never fails: a file that cannot be examined makes the installation unhealthy. Links are followed.
bool Healthy(const std::string& directory);

}  // namespace vimo::msi
