#include "support/test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vimo::test {

std::string RequiredEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value && *value) return value;
  ADD_FAILURE() << name << " is not set; run the Windows tests through scripts/wine-tests.sh";
  return {};
}

}  // namespace vimo::test
