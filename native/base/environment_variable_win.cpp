#include <windows.h>

#include "base/environment_variable.h"
#include "base/utf16_win.h"

namespace vimo {

std::string EnvironmentVariable(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return {};
  const std::wstring wide = Utf8ToWide(name);
  // The value can change between the two calls: ask again while the buffer is short.
  std::wstring value;
  for (DWORD size = 256;;) {
    value.assign(size, L'\0');
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    if (n == 0) return {};
    if (n < size) {
      value.resize(n);
      return WideToUtf8(value);
    }
    size = n;
  }
}

}  // namespace vimo
