// The installer's command line once parsed and checked, and the per-user directories
// worked out from LOCALAPPDATA.
#pragma once

#include <cstdint>
#include <string>

#include "app/option_defaults.h"
#include "platform/user_folders.h"

namespace vimo::app {

struct LaunchOptions {
  std::string mode = kDefaultMode;
  bool runtime = false;
  std::string uiURL;      // default: DefaultUIURL of the first API origin
  std::string configURL;  // default: DefaultConfigURL of the first API origin
  std::uint32_t waitPID = 0;
};

using Directories = platform::UserFolders;

}  // namespace vimo::app
