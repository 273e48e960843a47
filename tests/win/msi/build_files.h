// Files of the Windows build the msi tests use, found beside the test program: the sample
// launcher's packages and the Open probe.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "base/path_text.h"

namespace vimo::msi::test {

// The build folder: the test programs live in its "win-tests" folder.
inline std::filesystem::path BuildFolder() {
  std::wstring self(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(n);
  return std::filesystem::path(self).parent_path().parent_path();
}

inline std::string SamplePackage(const std::string& variant) {
  return PathToUtf8(BuildFolder() / "packaging" / "sample-launcher" / PathFromUtf8("vimo-launcher-" + variant + ".msi"));
}

inline std::filesystem::path OpenProbe() { return BuildFolder() / "win-test-helpers" / "open_probe.exe"; }

}  // namespace vimo::msi::test
