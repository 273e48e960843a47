#include <cstdlib>

#include "base/environment_variable.h"

namespace vimo {

// Linux keeps variables as bytes, which the program takes as UTF-8.
std::string EnvironmentVariable(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return {};
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

}  // namespace vimo
