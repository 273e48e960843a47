/*
 * Checks the tests of space, location and write access made before an installation, using fake
 * volumes and a fake environment over a real temporary directory. Each test changes the fixture's
 * paths, volumes or free bytes and then calls Run, which hands them to Preflight. Locations
 * without a volume of their own count as volume c, and free bytes are set under lower-case keys.
 */
#include "platform/preflight.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes.h"
#include "support/temp_dir.h"

namespace vimo::platform {
namespace {

constexpr std::int64_t kMiB = 1048576;

struct PreflightTest : ::testing::Test {
  test::TempDir dir;
  test::VolumeFake fs;
  test::MapEnvironment env;
  std::string cache, install;

  void SetUp() override {
    cache = dir.file("cache");
    install = dir.file("Programs/Vimo Launcher");
    std::filesystem::create_directories(cache);
    env.temp = dir.path().string();
    env.system = "/";
  }
  Error Run(std::int64_t size) { return Preflight(cache, install, size, {fs, env}); }
  std::vector<std::string> LeftOver() {
    // Searches the whole tree, because the write test may place its file in an ancestor of the
    // installation directory.
    std::vector<std::string> names;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with(".vimo-write-")) names.push_back(e.path().string());
    return names;
  }
};

TEST_F(PreflightTest, OneVolumeSumsAllFourLocations) {
  fs.free["c"] = 1536 * kMiB;  // 1.5 GB
  Error err = Run(100 * kMiB);  // needs 11 × 100 + 512 = 1612 MiB
  // A GB here is 1024 MiB, rounded to one decimal: 1612 / 1024 is 1.57, shown as 1.6.
  EXPECT_EQ(err.message(), "disk space: " + cache + "; required 1.6 GB, available 1.5 GB");

  fs.free["c"] = 1612 * kMiB;  // equal passes
  EXPECT_FALSE(Run(100 * kMiB));
  fs.free["c"] = 1612 * kMiB - 1;
  EXPECT_TRUE(Run(100 * kMiB));
  EXPECT_TRUE(LeftOver().empty());
}

TEST_F(PreflightTest, VolumesAreToldApartByKeyIgnoringCase) {
  fs.volumes[cache] = "D";
  fs.volumes[std::string("/")] = "d";
  // The 1612 MiB of the single-volume case are split: 9 × 100 + 384 = 1284 here and 2 × 100 + 128
  // = 328 on d, just enough on both.
  fs.free["c"] = 9 * 100 * kMiB + 384 * kMiB;  // installation and temporary directory
  fs.free["d"] = 2 * 100 * kMiB + 128 * kMiB;  // cache and system directory
  EXPECT_FALSE(Run(100 * kMiB));
  fs.free["d"] -= 1;
  // One byte too few must fail, even though both figures round to the same 0.3 GB.
  EXPECT_EQ(Run(100 * kMiB).message(), "disk space: " + cache + "; required 0.3 GB, available 0.3 GB");
}

TEST_F(PreflightTest, EmptyCacheDirectoryMeansLocalAppData) {
  env.vars["LOCALAPPDATA"] = dir.file("local");
  std::filesystem::create_directories(dir.file("local"));
  fs.volumes[dir.file("local")] = "E";
  fs.free["c"] = 1ull << 40;
  // No free bytes were set for volume e, so the failure must name the folder taken from
  // LOCALAPPDATA.
  cache.clear();
  Error err = Run(100 * kMiB);
  EXPECT_EQ(err.message(), "disk space: " + dir.file("local") + "; required 0.2 GB, available 0.0 GB");
}

TEST_F(PreflightTest, MissingInstallDirectoryIsMeasuredAndTestedThroughItsAncestor) {
  fs.volumes[dir.path().string()] = "F";  // the nearest existing ancestor of the installation
  fs.free["c"] = 1ull << 40;
  fs.free["f"] = 1ull << 40;
  EXPECT_FALSE(Run(100 * kMiB));
  // The check must not create the missing directories; it climbs from Programs/Vimo Launcher to
  // the temporary directory and tests there.
  EXPECT_FALSE(std::filesystem::exists(dir.file("Programs")));
  fs.free["f"] = 0;  // the installation's 256 MiB and the temporary directory's 128 MiB
  // A size of 0 leaves the fixed amounts: 256 + 128 = 384 MiB, which is 0.375 GB and shown as 0.4.
  EXPECT_EQ(Run(0).message(), "disk space: " + dir.path().string() + "; required 0.4 GB, available 0.0 GB");
}

TEST_F(PreflightTest, BadLocations) {
  fs.free["c"] = 1ull << 40;
  install = "relative/dir";
  EXPECT_EQ(Run(1).message(), "absolute directory required");
  test::WriteFile(dir.file("file"), "x");
  // The nearest existing ancestor is a regular file here, and the message names that file, not the
  // directory asked for.
  install = dir.file("file/below");
  EXPECT_EQ(Run(1).message(), "not a directory: " + dir.file("file"));
  install = dir.file("ok");
  env.temp = "tmp";
  EXPECT_EQ(Run(1).message(), "absolute directory required");
  env.temp = dir.path().string();
  EXPECT_EQ(Run(-1).message(), "invalid package size: -1");
  // Sizes near the top never wrap around into a pass.
  EXPECT_TRUE(Run(INT64_MAX).message().starts_with("disk space: "));
}

TEST_F(PreflightTest, WriteTestNeedsAccessBesideTheInstallation) {
  fs.free["c"] = 1ull << 40;
  fs.denyCreate = true;
  Error err = Run(1);
  EXPECT_TRUE(err.message().starts_with("installation directory permission: create " + dir.path().string() +
                                        "/.vimo-write-"))
      << err.message();
  EXPECT_TRUE(err.is(errors::AccessDenied()));
}

TEST(Preflight, RealLayersPassOnThisMachineForASmallPackage) {
  test::TempDir dir;
  // Passes no fakes, so the result depends on the machine: with all locations on one volume, a
  // little over 512 MiB must be free.
  EXPECT_FALSE(Preflight(dir.file("cache"), dir.file("install"), 1));
}

}  // namespace
}  // namespace vimo::platform
