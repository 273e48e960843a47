// The launcher's program file in its installation directory, as its package installs it: the file
// the installer finds the product by, checks, starts and stops.
#pragma once

namespace vimo {

inline constexpr const char* kLauncherExecutable = "Vimo Launcher.exe";

}  // namespace vimo
