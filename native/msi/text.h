// The check every string passes before it crosses to Windows Installer: text with a NUL
// character cannot be converted for the system's calls.
#pragma once

#include <string>

#include "base/error.h"

namespace vimo::msi {

// "invalid argument" when `s` holds a NUL character; the empty value otherwise.
inline Error CheckText(const std::string& s) {
  return s.find('\0') == std::string::npos ? Error() : Error::New("invalid argument");
}

}  // namespace vimo::msi
