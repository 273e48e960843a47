// Where start-up failures go: a line on standard error, and the message box for the
// failures a person must see.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace vimo::app {

struct StartupReport {
  std::function<void(const std::string& line)> errorLine;  // the text; the line break is added
  std::function<void(const Error& err)> startupError;      // the message box
};

}  // namespace vimo::app
