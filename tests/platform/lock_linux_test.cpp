// The lock's Linux cases: a lock file replaced under the lock, links and unusable paths.
#include "platform/lock.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "platform/piped_child.h"
#include "support/temp_dir.h"

namespace vimo::platform {
namespace {

// Run once in the window between the lock file's open and its lock, by the flock below.
std::function<void()> beforeNextLock;

}  // namespace
}  // namespace vimo::platform

// Stands in for libc's flock in this test program, so that a test can act in that window.
extern "C" int flock(int fd, int operation) {
  static const auto real = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
  if (auto act = std::exchange(vimo::platform::beforeNextLock, nullptr)) act();
  return real(fd, operation);
}

namespace vimo::platform {
namespace {

// Another program removes the lock file (a common clean-up) just after this one opened it: the
// lock must end up on the file at the path, which others lock, not on the removed one.
TEST(Lock, AFileReplacedBeforeTheLockIsLockedAgainAtThePath) {
  test::TempDir dir;
  const std::string path = dir.file("operation.lock");
  test::WriteFile(path, "");
  beforeNextLock = [&] { std::filesystem::remove(path); };
  auto held = Lock(path);
  ASSERT_TRUE(held) << held.error().message();
  test::PipedChild other(test::HelperImage(), {"lock", path});
  EXPECT_EQ(other.readLine(), "error: another installer is running");
}

TEST(Lock, UnusablePaths) {
  test::TempDir dir;
  auto missing = Lock(dir.file("no/such/dir/operation.lock"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "another installer is running");
  std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("link.lock"));
  EXPECT_FALSE(Lock(dir.file("link.lock")));  // a link is not followed
  EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
  auto nul = Lock(dir.file(std::string("a\0b", 3)));
  ASSERT_FALSE(nul);
  EXPECT_NE(nul.error().message(), "another installer is running");
}

}  // namespace
}  // namespace vimo::platform
