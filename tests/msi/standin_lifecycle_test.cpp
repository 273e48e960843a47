// Real packages through the stand-in: install, upgrade, repair, downgrade and uninstall,
// detection afterwards, the log, and the progress a real session reports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "msi/detect.h"
#include "msi/healthy.h"
#include "msi/install.h"
#include "msi/sample_packages.h"
#include "setup/versions.h"

namespace vimo::msi {
namespace {

namespace fs = std::filesystem;
using test::Profile;
using test::SamplePackage;

int RelatedCount(Profile& p) {
  std::string code;
  std::uint32_t i = 0;
  while (p.layer.EnumRelatedProducts(kUpgradeCode, i, code) == kSuccess) ++i;
  EXPECT_EQ(p.layer.EnumRelatedProducts(kUpgradeCode, i, code), kNoMoreItems);
  return static_cast<int>(i);
}

Result<bool> Install(Profile& p, const std::string& variant, bool repair = false) {
  return installMSI(p.layer, SamplePackage(variant), p.directory, p.log(variant), repair, nullptr);
}

TEST(StandinLifecycleTest, InstallUpgradeRepairDowngradeUninstall) {
  Profile p;
  ASSERT_EQ(p.detected(), std::nullopt);

  auto r = Install(p, "1.0.0");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);
  auto first = p.detected();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Version, "1.0.0");
  EXPECT_EQ(first->Directory, p.directory);
  EXPECT_EQ(first->ProductCode.size(), 38u);
  EXPECT_TRUE(Healthy(p.directory));
  // Programs get the executable bit, which is what makes them programs here.
  auto executable = [&](const char* f) {
    return (fs::status(p.directory + "/" + f).permissions() & fs::perms::owner_exec) != fs::perms::none;
  };
  EXPECT_TRUE(executable("Vimo Launcher.exe"));
  EXPECT_TRUE(executable("resources/bridges/sorrel.exe"));
  EXPECT_FALSE(executable("resources/emblem.ico"));
  std::string log = vimo::test::ReadFile(p.log("1.0.0"));
  for (const char* line : {"Action start: InstallFiles.", "Vimo Launcher.exe", "Installation completed successfully",
                           "MainEngineThread is returning 0"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  ASSERT_TRUE(Install(p, "1.1.0"));
  auto second = p.detected();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Version, "1.1.0");
  EXPECT_NE(second->ProductCode, first->ProductCode);
  EXPECT_EQ(RelatedCount(p), 1);
  EXPECT_TRUE(Healthy(p.directory));

  const std::string emblem = p.directory + "/resources/emblem.ico";
  const std::string original = vimo::test::ReadFile(emblem);
  fs::remove(p.directory + "/resources/bridges/nimbra.exe");
  vimo::test::WriteFile(emblem, "changed");
  EXPECT_FALSE(Healthy(p.directory));
  ASSERT_TRUE(Install(p, "1.1.0", true));
  EXPECT_TRUE(Healthy(p.directory));
  EXPECT_EQ(vimo::test::ReadFile(emblem), original);
  EXPECT_EQ(p.detected(), second);

  r = Install(p, "1.0.0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Windows Installer error 1603: A newer version of Vimo Launcher is already installed.");
  EXPECT_EQ(p.detected(), second);
  EXPECT_TRUE(Healthy(p.directory));

  r = Uninstall(p.layer, second->ProductCode, second->Directory, p.log("uninstall"), nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(p.detected(), std::nullopt);
  EXPECT_FALSE(fs::exists(p.directory));
  EXPECT_EQ(RelatedCount(p), 0);

  r = Uninstall(p.layer, second->ProductCode, second->Directory, p.log("again"), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Windows Installer error 1605; see installation log");
}

TEST(StandinLifecycleTest, DirectoryComesFromThePackageOrTheDefault) {
  Profile p;
  ASSERT_TRUE(Install(p, "1.0.0"));
  auto code = p.detected()->ProductCode;
  std::string location = "unset";
  ASSERT_EQ(p.layer.GetProductInfo(code, "InstallLocation", location), kSuccess);
  EXPECT_EQ(location, "");
  EXPECT_EQ(installationDirectory(p.layer, code), p.directory);

  fs::remove(productValue(p.layer, code, "LocalPackage"));
  EXPECT_EQ(installationDirectory(p.layer, code), "");
  EXPECT_EQ(p.detected()->Directory, "/default");
}

TEST(StandinLifecycleTest, RealProgressRisesAndStaysBelow100) {
  Profile p;
  ASSERT_TRUE(Install(p, "1.0.0"));
  for (bool repair : {false, true}) {  // an upgrade to 1.1.0, then its repair
    SCOPED_TRACE(repair);
    std::vector<OperationProgress> seen;
    SteadyTime now{};
    auto r = installMSI(p.layer, SamplePackage("1.1.0"), p.directory, p.log("progress"), repair,
                        [&](const OperationProgress& v) { seen.push_back(v); },
                        [&] { return now += std::chrono::seconds(1); });
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(seen.front().Known);  // the script phase comes first
    bool known = false;
    std::int64_t last = 0;
    for (const auto& v : seen) {
      if (known) {
        EXPECT_TRUE(v.Known) << v.Action;
      }
      known = known || v.Known;
      if (v.Known) {
        EXPECT_GE(v.Percent, last) << v.Action;
        last = v.Percent;
      }
      EXPECT_LE(v.Percent, 99);
    }
    EXPECT_TRUE(known);
    EXPECT_GE(last, 90);
    EXPECT_EQ(seen.back().Action, "InstallFinalize");
  }
}

TEST(StandinLifecycleTest, UninstallReportsProgress) {
  Profile p;
  ASSERT_TRUE(Install(p, "1.0.0"));
  std::vector<OperationProgress> seen;
  SteadyTime now{};
  auto r = Uninstall(p.layer, p.detected()->ProductCode, p.directory, p.log("u"), [&](const OperationProgress& v) { seen.push_back(v); },
                     [&] { return now += std::chrono::seconds(1); });
  ASSERT_TRUE(r);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back().Known);
  EXPECT_LE(seen.back().Percent, 99);
  EXPECT_GT(seen.back().Percent, 0);
}

}  // namespace
}  // namespace vimo::msi
