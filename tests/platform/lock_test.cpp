#include "platform/lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/path_text.h"
#include "platform/piped_child.h"
#include "support/temp_dir.h"

namespace vimo::platform {
namespace {

TEST(Lock, ExcludesEveryOtherOpenerUntilClosed) {
  test::TempDir dir;
  std::string path = dir.file("operation.lock");

  test::PipedChild first(test::HelperImage(), {"lock", path});
  ASSERT_EQ(first.readLine(), "locked");
  test::PipedChild second(test::HelperImage(), {"lock", path});
  EXPECT_EQ(second.readLine(), "error: another installer is running");
  auto here = Lock(path);
  ASSERT_FALSE(here);
  EXPECT_EQ(here.error().message(), "another installer is running");

  first.closeInput();
  first.wait();
  auto again = Lock(path);
  ASSERT_TRUE(again) << again.error().message();
  test::PipedChild third(test::HelperImage(), {"lock", path});
  EXPECT_EQ(third.readLine(), "error: another installer is running");
  auto twice = Lock(path);  // this process too, while it holds the lock
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "another installer is running");
  EXPECT_FALSE((*again)->Close());
  EXPECT_FALSE((*again)->Close());  // a second close does nothing
  EXPECT_TRUE(std::filesystem::exists(PathFromUtf8(path)));
  EXPECT_TRUE(Lock(path));
}

}  // namespace
}  // namespace vimo::platform
