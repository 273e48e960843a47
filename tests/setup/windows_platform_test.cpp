// The host platform record: its records adapted from the Windows Installer layer's, its
// defaults under LOCALAPPDATA, the lock's closer, and a real session through it.
#include <gtest/gtest.h>

#include "msi/fake_layer.h"
#include "setup/windows_platform.h"
#include "support/temp_dir.h"

namespace vimo::setup {
namespace {

constexpr const char* kCode = "{11111111-2222-3333-4444-555555555555}";

std::shared_ptr<msi::test::FakeLayer> Related(std::map<std::string, std::string> properties) {
  auto layer = std::make_shared<msi::test::FakeLayer>();
  layer->related = {kCode};
  layer->products[kCode] = std::move(properties);
  return layer;
}

TEST(WindowsPlatformTest, DetectAdaptsTheInstallation) {
  auto layer = Related({{"VersionString", "1.2.0"}, {"InstallLocation", "/opt/vimo//"}});
  Windows w("/default", "/data", "/cache", layer);
  auto found = w.Detect();
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->Version, "1.2.0");
  EXPECT_EQ((*found)->Directory, "/opt/vimo");
  EXPECT_EQ((*found)->ProductCode, kCode);

  // Nothing revealed: the record's default directory.
  Windows bare("/default", "/data", "/cache", Related({{"VersionString", "1.2.0"}}));
  auto fallback = bare.Detect();
  ASSERT_TRUE(fallback && *fallback);
  EXPECT_EQ((*fallback)->Directory, "/default");

  Windows none("/default", "/data", "/cache", std::make_shared<msi::test::FakeLayer>());
  auto nothing = none.Detect();
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, nullptr);
}

TEST(WindowsPlatformTest, LookupFailureReachesDetectAndQuiesceUnchanged) {
  auto layer = std::make_shared<msi::test::FakeLayer>();
  layer->failAt = 0;
  layer->failCode = 1610;
  Windows w("/default", "/data", "/cache", layer);
  auto found = w.Detect();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "Windows Installer lookup at 0: 1610");
  EXPECT_EQ(w.Quiesce(Context::Background(), nullptr).message(), "Windows Installer lookup at 0: 1610");
}

TEST(WindowsPlatformTest, DirectoriesUnderLocalAppData) {
  auto w = NewWindows("/home/u/AppData/Local");
  EXPECT_EQ(w->DefaultDirectory, "/home/u/AppData/Local/Programs/Vimo Launcher");
  EXPECT_EQ(w->DataRoot, "/home/u/AppData/Local/VimoLauncher");
  EXPECT_EQ(w->CacheDirectory, "/home/u/AppData/Local/VimoInstaller");
  EXPECT_NE(w->installer, nullptr);
}

TEST(WindowsPlatformTest, LockHeldUntilClosed) {
  vimo::test::TempDir dir;
  auto w = NewWindows(dir.path().string());
  const std::string path = dir.file("operation.lock");
  auto first = w->Lock(path);
  ASSERT_TRUE(first) << first.error().message();
  auto second = w->Lock(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "another installer is running");
  EXPECT_FALSE((*first)->Close());
  EXPECT_TRUE(w->Lock(path));
}

// A real session through the record: progress adapted as it comes, then detection of the result.
TEST(WindowsPlatformTest, SessionsReportProgressAndChangeWhatIsDetected) {
  vimo::test::TempDir home;
  const std::string local = (home.path() / "AppData/Local").string();
  std::filesystem::create_directories(local);
  auto w = NewWindows(local);
  const std::string package = std::string(VIMO_SAMPLE_PACKAGE_DIR) + "/vimo-launcher-1.0.0.msi";

  std::vector<OperationProgress> seen;
  auto record = [&](const OperationProgress& p) { seen.push_back(p); };
  auto installed = w->Install(package, w->DefaultDirectory, home.file("install.log"), record);
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_FALSE(*installed);
  ASSERT_FALSE(seen.empty());
  bool known = false;
  for (const auto& p : seen) {
    EXPECT_LE(p.Percent, 99);
    known = known || p.Known;
  }
  EXPECT_TRUE(known);

  auto found = w->Detect();
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->Version, "1.0.0");
  EXPECT_EQ((*found)->Directory, w->DefaultDirectory);
  EXPECT_EQ((*found)->ProductCode.size(), 38u);
  EXPECT_TRUE(w->Healthy((*found)->Directory));

  auto repaired = w->Repair(package, (*found)->Directory, home.file("repair.log"), nullptr);
  ASSERT_TRUE(repaired) << repaired.error().message();
  auto removed = w->Uninstall((*found)->ProductCode, (*found)->Directory, home.file("uninstall.log"), record);
  ASSERT_TRUE(removed) << removed.error().message();
  auto after = w->Detect();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, nullptr);
  EXPECT_FALSE(w->Healthy((*found)->Directory));
}

}  // namespace
}  // namespace vimo::setup
