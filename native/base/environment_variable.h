// One environment variable as UTF-8: read through the UTF-16 environment on Windows, where
// getenv gives the ANSI code page's version of the value.
#pragma once

#include <string>

namespace vimo {

// The value; empty when unset, or when the name holds a NUL.
std::string EnvironmentVariable(const std::string& name);

}  // namespace vimo
