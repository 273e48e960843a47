// The shortcut layer: reads the target of a ".lnk" file. On Windows it is the shell
// automation object, alive for one session; on Linux a reader of the shell-link format.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace vimo::platform {

class ShortcutReader {
 public:
  virtual ~ShortcutReader() = default;
  virtual Result<std::string> target(const std::string& path) = 0;
};

class ShortcutShell {
 public:
  virtual ~ShortcutShell() = default;
  // A reader for one pass; everything it set up is released when it is destroyed, on the
  // thread that set it up.
  virtual Result<std::unique_ptr<ShortcutReader>> open() = 0;
};

ShortcutShell& HostShortcutShell();

}  // namespace vimo::platform
