// Win32 error codes to error values for the Windows layers, and the UTF-16 text those layers
// hand to the system. The kinds in os_errors.h keep their sentinels; other codes keep the
// system's text.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vimo::platform {

// "op path: reason" for a GetLastError code.
Error SystemError(const std::string& op, const std::string& path, unsigned long code);
// An absolute path cleaned and in its extended-length form (filePointer); others as given.
Result<std::wstring> WidePath(const std::string& path);
// Text for the system; a NUL or invalid UTF-8 gives errors::InvalidPath().
Result<std::wstring> WideText(std::string_view text);
Result<std::string> NarrowText(std::wstring_view text);

}  // namespace vimo::platform
