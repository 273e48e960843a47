#include "support/test_env.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "base/environment_variable.h"

namespace vimo::test {

std::string RequiredEnv(const char* name) {
  std::string value = EnvironmentVariable(name);
  if (!value.empty()) return value;
  ADD_FAILURE() << name << " is not set; run the Windows tests through scripts/wine-tests.sh";
  return {};
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace vimo::test
