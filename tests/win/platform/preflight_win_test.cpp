#include "platform/preflight.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/lower_case.h"
#include "base/path_text.h"
#include "support/temp_dir.h"

namespace vimo::platform {
namespace {

namespace fs = std::filesystem;

TEST(WinPreflight, MeasuresTheRealVolumes) {
  test::TempDir dir;
  FileSystem& files = HostFileSystem();
  std::string here = dir.utf8();
  auto volume = files.volume(here);
  ASSERT_TRUE(volume) << volume.error().message();
  EXPECT_FALSE(volume->empty());
  // A path in another spelling reaches the same volume.
  EXPECT_EQ(LowerCase(*files.volume(LowerCase(here) + "\\.\\")), LowerCase(*volume));
  auto free = files.freeBytes(here);
  ASSERT_TRUE(free) << free.error().message();
  EXPECT_GT(*free, 0u);
  auto windows = HostEnvironment().systemDirectory();
  ASSERT_TRUE(windows) << windows.error().message();
  EXPECT_EQ(files.isDirectory(*windows), true);
  auto temp = HostEnvironment().tempDirectory();
  ASSERT_TRUE(temp) << temp.error().message();
  EXPECT_EQ(files.isDirectory(*temp), true);
}

TEST(WinPreflight, PassesWithRoomAndLeavesNoTestFile) {
  test::TempDir dir;
  std::string install = dir.file("Programs\\Vimo Launcher");
  Error err = Preflight(dir.file("cache"), install, 1 << 20);
  EXPECT_FALSE(err) << err.message();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WinPreflight, Failures) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "file");
  std::string file = dir.file("file\\plain");
  { std::ofstream(PathFromUtf8(file)) << "x"; }
  const struct {
    std::string install;
    std::int64_t size;
    std::string message;
  } cases[] = {
      // The first location on the volume is the cache, reached through its nearest existing directory.
      {dir.file("Programs\\Vimo Launcher"), std::int64_t{1} << 60, "disk space: " + PathStyle::Windows().clean(dir.utf8()) + "; required"},
      {file + "\\Vimo Launcher", 1, "not a directory: " + file},
      {"Programs\\Vimo Launcher", 1, "absolute directory required"},
  };
  for (const auto& c : cases) {
    Error err = Preflight(dir.file("cache"), c.install, c.size);
    EXPECT_TRUE(err.message().starts_with(c.message)) << c.install << ": " << err.message();
  }
}

}  // namespace
}  // namespace vimo::platform
