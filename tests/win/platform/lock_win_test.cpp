#include "platform/lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/path_text.h"
#include "platform/child_process_win.h"
#include "platform/os_errors.h"
#include "support/temp_dir.h"

namespace vimo::platform {
namespace {

TEST(WinLock, ExcludesEveryOtherOpenerUntilClosed) {
  test::TempDir dir;
  std::string path = dir.file("operation.lock");

  test::WinChild first(test::HelperImage(), {"lock", path});
  ASSERT_EQ(first.readLine(), "locked");
  test::WinChild second(test::HelperImage(), {"lock", path});
  EXPECT_EQ(second.readLine(), "error: another installer is running");
  auto here = Lock(path);
  ASSERT_FALSE(here);
  EXPECT_EQ(here.error().message(), "another installer is running");

  first.closeInput();
  first.wait();
  auto again = Lock(path);
  ASSERT_TRUE(again) << again.error().message();
  auto twice = Lock(path);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "another installer is running");
  EXPECT_FALSE((*again)->Close());
  EXPECT_FALSE((*again)->Close());
  EXPECT_TRUE(std::filesystem::exists(PathFromUtf8(path)));
  EXPECT_TRUE(Lock(path));
}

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
