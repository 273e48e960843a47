// Windows environment layer: variables from the UTF-16 environment, the Windows directory,
// and the user's temporary directory as GetTempPathW reports it (the one Windows Installer uses).
#include <windows.h>

#include "base/environment_variable.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/system_error_win.h"

namespace vimo::platform {
namespace {

constexpr DWORD kUnits = 32768;

// Calls `get(buffer, size)` (which returns the length, or the size needed when too small,
// or 0 on failure) with a buffer of the largest size any of these queries can need.
template <class Get>
Result<std::wstring> Query(const char* what, Get get) {
  std::wstring buffer(kUnits, L'\0');
  SetLastError(ERROR_SUCCESS);
  DWORD n = get(buffer.data(), kUnits);
  if (n == 0 && GetLastError() != ERROR_SUCCESS) return Fail(SystemError(what, "", GetLastError()));
  if (n >= kUnits) return Fail(Error::New(std::string(what) + ": value too long"));
  buffer.resize(n);
  return buffer;
}

Result<std::string> Directory(const char* what, Result<std::wstring> wide) {
  if (!wide) return Fail(wide.error());
  auto narrow = NarrowText(*wide);
  if (!narrow) return Fail(Error::Wrap(what, narrow.error()));
  return PathStyle::Windows().clean(*narrow);
}

class WinEnvironment final : public Environment {
 public:
  std::string variable(const std::string& name) const override { return EnvironmentVariable(name); }

  Result<std::string> systemDirectory() const override {
    return Directory("Windows directory",
                     Query("Windows directory", [](wchar_t* b, DWORD n) { return GetWindowsDirectoryW(b, n); }));
  }

  Result<std::string> tempDirectory() const override {
    return Directory("temporary directory",
                     Query("temporary directory", [](wchar_t* b, DWORD n) { return GetTempPathW(n, b); }));
  }
};

}  // namespace

const Environment& HostEnvironment() {
  static const WinEnvironment env;
  return env;
}

}  // namespace vimo::platform
