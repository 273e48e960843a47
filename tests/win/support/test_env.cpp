#include "support/test_env.h"

#include <gtest/gtest.h>

#include "base/environment_variable.h"

namespace vimo::test {

std::string RequiredEnv(const char* name) {
  std::string value = EnvironmentVariable(name);
  if (!value.empty()) return value;
  ADD_FAILURE() << name << " is not set; run the Windows tests through scripts/wine-tests.sh";
  return {};
}

}  // namespace vimo::test
