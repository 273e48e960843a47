// Whether a named pipe's access list admits exactly the current user: the one rule of every pipe
// the program listens on. (Wine keeps pipe DACLs without enforcing them, so a test can read the
// rule but cannot show another user refused.)
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vimo::test {

::testing::AssertionResult AdmitsOnlyTheCurrentUser(const std::string& pipeName);

}  // namespace vimo::test
