// Files of the Windows build the msi tests use, found beside the test program: the sample
// launcher's packages and the Open probe.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace vimo::msi::test {

// The build folder: the test programs live in its "win-tests" folder.
inline std::filesystem::path BuildFolder() {
  std::wstring self(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(n);
  return std::filesystem::path(self).parent_path().parent_path();
}

inline std::string SamplePackage(const std::string& variant) {
  return (BuildFolder() / "packaging" / "sample-launcher" / ("vimo-launcher-" + variant + ".msi")).string();
}

inline std::filesystem::path OpenProbe() { return BuildFolder() / "win-test-helpers" / "open_probe.exe"; }

}  // namespace vimo::msi::test
