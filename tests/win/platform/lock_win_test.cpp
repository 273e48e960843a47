// The lock's Windows cases: unusable paths and the errors they give.
#include "platform/lock.h"

#include <gtest/gtest.h>

#include "platform/os_errors.h"
#include "support/temp_dir.h"

namespace vimo::platform {
namespace {

TEST(WinLock, UnusablePaths) {
  test::TempDir dir;
  auto nul = Lock(dir.file(std::string("a\0b", 3)));
  ASSERT_FALSE(nul);
  EXPECT_TRUE(nul.error().is(errors::InvalidPath())) << nul.error().message();
  for (const auto& path : {dir.file("missing\\operation.lock"), dir.utf8()}) {
    auto held = Lock(path);
    ASSERT_FALSE(held) << path;
    EXPECT_EQ(held.error().message(), "another installer is running");
  }
}

}  // namespace
}  // namespace vimo::platform
