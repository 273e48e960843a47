// The four per-user directories under LOCALAPPDATA, joined and cleaned in the host's path
// style, so a trailing separator in the variable makes no difference.
#pragma once

#include <string>

#include "app/launch_options.h"

namespace vimo::app {

Directories DirectoriesUnder(const std::string& localAppData);

}  // namespace vimo::app
