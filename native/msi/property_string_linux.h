// The stand-in's reading of a Windows Installer property string: NAME=value pairs separated
// by blanks, a value in double quotes may hold blanks, and "" inside quotes is one quote.
#pragma once

#include <map>
#include <string>

#include "base/error.h"

namespace vimo::msi::standin {

// Fails with "invalid property string" on a malformed name or an unclosed quote.
Result<std::map<std::string, std::string>> ParseProperties(const std::string& text);

}  // namespace vimo::msi::standin
