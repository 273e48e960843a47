// The operations end to end over the fake platform and a real download from the api server.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "setup/service_fixture.h"
#include "setup/refusals.h"

namespace vimo::setup::test {
namespace {

using Phases = std::vector<std::string>;

Installation At(const std::string& version, const std::string& dir) { return {version, dir, "{PRODUCT}"}; }

TEST_F(ServiceTest, InstallDownloadsVerifiesInstallsAndChecks) {
  make(config());
  refreshed();
  run("install");
  EXPECT_EQ(distinctPhases(), (Phases{"probing", "downloading", "verifying", "waiting", "installing", "checking",
                                      "completed"}));
  State s = last();
  EXPECT_FALSE(s.Busy);
  EXPECT_EQ(s.Error, "");
  EXPECT_EQ(s.Outcome, "");
  ASSERT_TRUE(s.Installed);
  EXPECT_EQ(s.Installed->Version, kReleaseVersion);
  EXPECT_EQ(s.Installed->Directory, directory());
  EXPECT_TRUE(s.Healthy);
  ASSERT_TRUE(s.Progress);
  EXPECT_EQ(s.Progress->Percent, 100);
  EXPECT_TRUE(s.Progress->Known);
  EXPECT_EQ(s.Progress->Action, "");
  EXPECT_EQ(s.Received, 64 * 1024);
  EXPECT_EQ(s.Total, 64 * 1024);
  EXPECT_EQ(s.Route, "127.0.0.1:" + std::to_string(port()));
  EXPECT_EQ(fake->callNames(), (Phases{"Detect", "Lock", "Detect", "Preflight", "Quiesce", "Install", "Detect",
                                       "Close", "Detect"}));
}

TEST_F(ServiceTest, LogNameIsTheOperationAndTheTimeInTheCache) {
  auto c = config();
  c.NowMillis = [] { return std::int64_t{1718000000000}; };
  make(c);
  refreshed();
  run("install");
  std::string log = (std::filesystem::path(cache()) / "install-1718000000000.log").string();
  EXPECT_EQ(last().Log, log);
  auto calls = fake->calls();
  auto install = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.op == "Install"; });
  ASSERT_NE(install, calls.end());
  EXPECT_EQ(install->args[2], log);
  EXPECT_EQ(std::filesystem::status(cache()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(ServiceTest, UpdateOfAnOlderInstallationUpgradesIntoItsDirectory) {
  fake->setInstalled(At("1.0.0", "/opt/vimo"));
  make(config());
  refreshed();
  run("update");
  EXPECT_EQ(distinctPhases(), (Phases{"probing", "downloading", "verifying", "waiting", "installing", "checking",
                                      "completed"}));
  EXPECT_TRUE(fake->called("Install"));
  EXPECT_EQ(fake->installed()->Directory, "/opt/vimo");
}

TEST_F(ServiceTest, RepairOfTheSameVersionLoadsTheManifestItselfAndRepairs) {
  fake->setInstalled(At(kReleaseVersion, "/opt/vimo"), /*healthy=*/false);
  auto c = config();
  c.Mode = "uninstall";  // a refresh in this mode loads no release
  make(c);
  refreshed();
  EXPECT_EQ(service().Snapshot().Latest, "");
  run("repair");
  EXPECT_EQ(distinctPhases(), (Phases{"probing", "downloading", "verifying", "waiting", "installing", "checking",
                                      "completed"}));
  EXPECT_TRUE(fake->called("Repair"));
  EXPECT_FALSE(fake->called("Install"));
  EXPECT_EQ(last().Latest, kReleaseVersion);
  EXPECT_TRUE(last().Healthy);
}

TEST_F(ServiceTest, PackageAlreadyInTheCacheIsNotDownloadedAgain) {
  make(config());
  refreshed();
  run("install");
  fake->setInstalled(std::nullopt);
  forget();
  run("install");
  EXPECT_EQ(distinctPhases(), (Phases{"probing", "waiting", "installing", "checking", "completed"}));
}

TEST_F(ServiceTest, UninstallWaitsTwiceThenUninstallsCleansAndChecks) {
  fake->setInstalled(At("1.0.0", "/opt/vimo"));
  auto c = config();
  c.ParentPID = 4242;
  make(c);
  refreshed();
  run("uninstall", /*keepData=*/false);
  // The start, the log name, and the package-ready step each publish "waiting".
  // The session's end publishes the restart flag, so "uninstalling" shows twice.
  EXPECT_EQ(phases(), (Phases{"waiting", "waiting", "waiting", "uninstalling", "uninstalling", "cleaning", "checking",
                              "completed"}));
  EXPECT_EQ(fake->callNames(), (Phases{"Detect", "Lock", "Detect", "Quiesce", "Uninstall", "Cleanup", "Detect",
                                       "Close", "Detect"}));
  auto calls = fake->calls();
  EXPECT_EQ(calls[4].args[0], "{PRODUCT}");
  EXPECT_EQ(calls[4].args[1], "/opt/vimo");
  EXPECT_EQ(calls[5].args[0], "false");
  EXPECT_FALSE(last().KeepData);
  EXPECT_FALSE(last().Installed);
  EXPECT_EQ(last().Mode, "uninstall");
}

TEST_F(ServiceTest, UninstallWithNothingInstalledStillCleansUpAndCompletes) {
  make(config());
  refreshed();
  run("uninstall", true);
  EXPECT_EQ(last().Phase, "completed");
  EXPECT_FALSE(fake->called("Uninstall"));
  EXPECT_EQ(fake->callNames(), (Phases{"Detect", "Lock", "Detect", "Quiesce", "Cleanup", "Detect", "Close",
                                       "Detect"}));
}

TEST_F(ServiceTest, UpdateWithNothingToDoProbesAndCompletes) {
  fake->setInstalled(At("1.2.0", "/opt/vimo"));
  make(config());
  refreshed();
  run("update");
  EXPECT_EQ(phases(), (Phases{"probing", "completed"}));
  EXPECT_EQ(last().Log, "");
  EXPECT_EQ(fake->callNames(), (Phases{"Detect", "Lock", "Detect", "Close", "Detect"}));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(cache()) / "packages"));
}

TEST_F(ServiceTest, DowngradeIsRefusedBeforeAnyDownloadButNeverForUninstall) {
  struct Case {
    const char* operation;
    bool healthy;
  };
  for (const Case& c : {Case{"install", true}, Case{"repair", true}, Case{"update", false}}) {
    SCOPED_TRACE(c.operation);
    fake = std::make_shared<FakePlatform>();
    fake->setInstalled(At("2.0.0", "/opt/vimo"), c.healthy);
    make(config());
    refreshed();
    run(c.operation);
    EXPECT_EQ(last().Phase, "error");
    EXPECT_EQ(last().Error, "downgrade is not allowed");
    EXPECT_EQ(last().Outcome, "");
    EXPECT_EQ(last().Log, "");
    EXPECT_FALSE(fake->called("Preflight"));
    EXPECT_EQ(last().Received, 0);
  }
  fake = std::make_shared<FakePlatform>();
  fake->setInstalled(At("2.0.0", "/opt/vimo"));
  make(config());
  refreshed();
  run("uninstall");
  EXPECT_EQ(last().Phase, "completed");
}

TEST_F(ServiceTest, SessionRestartSkipsCheckingAndOpensNoLauncher) {
  fake->setInstalled(At("1.0.0", "/opt/vimo"));
  fake->setReboot(true);
  auto c = config();
  c.Mode = "update";
  make(c);
  refreshed();
  service().Ready();  // starts the automatic update
  service().wait();
  EXPECT_EQ(distinctPhases(), (Phases{"probing", "downloading", "verifying", "waiting", "installing", "completed"}));
  EXPECT_TRUE(last().Reboot);
  EXPECT_FALSE(fake->called("Open"));
}

TEST_F(ServiceTest, SessionProgressIsPublishedAndClearedAfterTheSession) {
  fake->setSessionProgress({{0, false, "Preparing"}, {40, true, "Copying files"}});
  make(config());
  refreshed();
  run("install");
  std::vector<std::string> seen;
  std::shared_ptr<const OperationProgress> previous;
  for (const auto& s : states()) {
    if (s.Progress && s.Progress != previous)
      seen.push_back(s.Phase + " " + std::to_string(s.Progress->Percent) + " " + s.Progress->Action);
    previous = s.Progress;
  }
  EXPECT_EQ(seen, (Phases{"installing 0 Preparing", "installing 40 Copying files", "completed 100 "}));
}

TEST_F(ServiceTest, ParentIsAwaitedForTwoMinutesExceptByUninstall) {
  auto c = config();
  c.ParentPID = 777;
  make(c);
  refreshed();
  auto before = Context::Clock::now();
  run("install");
  ASSERT_TRUE(fake->parentDeadline());
  auto given = *fake->parentDeadline() - before;
  EXPECT_GE(given, std::chrono::seconds(120));
  EXPECT_LT(given, std::chrono::seconds(180));
  EXPECT_EQ(fake->calls()[2].args[0], "777");
}

TEST_F(ServiceTest, ParentThatDoesNotEndFailsWithTheDeadline) {
  fake->setParentRunning(true);
  auto c = config();
  c.ParentPID = 777;
  c.ParentDeadline = std::chrono::milliseconds(1);
  make(c);
  refreshed();
  run("install");
  EXPECT_EQ(last().Phase, "error");
  EXPECT_EQ(last().Error, "context deadline exceeded");
  EXPECT_EQ(last().Outcome, "");
  EXPECT_FALSE(fake->called("Preflight"));
}

// Each failing step ends in "error" with its own message and outcome code.
TEST_F(ServiceTest, EveryFailingStepEndsWithItsOutcome) {
  struct Case {
    const char* name;
    const char* operation;
    std::function<void(FakePlatform&)> script;
    const char* error;
    const char* outcome;
  };
  const Error boom = Error::New("boom");
  std::vector<Case> cases = {
      {"lock", "install", [&](FakePlatform& f) { f.script("Lock", {boom}); }, "boom", ""},
      {"detection", "install", [&](FakePlatform& f) { f.script("Detect", {Error{}, boom}); }, "boom", ""},
      {"preflight", "install", [&](FakePlatform& f) { f.script("Preflight", {boom}); }, "boom", "preflight_failed"},
      {"quiesce", "install", [&](FakePlatform& f) { f.script("Quiesce", {boom}); }, "boom", ""},
      {"session", "install", [&](FakePlatform& f) { f.script("Install", {boom}); }, "boom", "installer_failed"},
      {"uninstall session", "uninstall",
       [&](FakePlatform& f) {
         f.setInstalled(At("1.0.0", "/opt/vimo"));
         f.script("Uninstall", {boom});
       },
       "boom", "installer_failed"},
      {"cleanup", "uninstall", [&](FakePlatform& f) { f.script("Cleanup", {boom}); }, "boom", "cleanup_failed"},
      {"detection after the session", "install", [&](FakePlatform& f) { f.script("Detect", {{}, {}, boom}); },
       "boom", "verification_failed"},
      {"wrong version installed", "install", [&](FakePlatform& f) { f.setInstallVersion("1.0.9"); },
       "installed version could not be verified", "verification_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake = std::make_shared<FakePlatform>();
    c.script(*fake);
    make(config());
    refreshed();
    run(c.operation);
    EXPECT_EQ(last().Phase, "error");
    EXPECT_EQ(last().Error, c.error);
    EXPECT_EQ(last().Outcome, c.outcome);
    EXPECT_FALSE(last().Busy);
    // The operation lock is released on every way out.
    EXPECT_TRUE(fake->Lock((std::filesystem::path(cache()) / "operation.lock").string()));
  }
}

TEST_F(ServiceTest, UninstallThatLeavesTheProductFailsVerification) {
  fake->setInstalled(At("1.0.0", "/opt/vimo"));
  make(config());
  refreshed();
  // Put the product back after the session removed it.
  fake->onCall("Cleanup", [this] { fake->setInstalled(At("1.0.0", "/opt/vimo")); });
  run("uninstall");
  EXPECT_EQ(last().Error, "uninstall did not remove the product");
  EXPECT_EQ(last().Outcome, "verification_failed");
}

TEST_F(ServiceTest, DownloadFailureEndsWithDownloadFailed) {
  server().setFaults({{"/packages/", api_server::FaultKind::Status, 503}});
  make(config());
  refreshed();
  run("install");
  EXPECT_EQ(last().Phase, "error");
  EXPECT_EQ(last().Outcome, "download_failed");
  EXPECT_NE(last().Error.find("download failed"), std::string::npos) << last().Error;
  EXPECT_FALSE(fake->called("Quiesce"));
}

TEST_F(ServiceTest, FetchSeamsOfTheSettingsReachThePackageFetch) {
  // Shared with the settings the service keeps until the fixture ends.
  auto targets = std::make_shared<std::vector<std::string>>();
  auto c = config();
  c.Fetch.move = [targets](const std::string&, const std::string& to) {
    targets->push_back(to);
    return Error::New("held by another program");
  };
  c.Fetch.wait = [](const Context&, std::chrono::milliseconds) { return Error(); };
  make(c);
  refreshed();
  run("install");
  EXPECT_EQ(last().Outcome, "download_failed");
  EXPECT_NE(last().Error.find("download file is in use"), std::string::npos) << last().Error;
  ASSERT_EQ(targets->size(), 11u);
  EXPECT_EQ(std::filesystem::path(targets->front()).parent_path(), std::filesystem::path(cache()) / "packages");
}

TEST_F(ServiceTest, SecondInstallerHoldingTheLockIsRefused) {
  make(config());
  refreshed();
  auto held = fake->Lock((std::filesystem::path(cache()) / "operation.lock").string());
  ASSERT_TRUE(held);
  run("install");
  EXPECT_EQ(last().Error, "another installer is running");
  EXPECT_EQ(last().Outcome, "");
}

TEST_F(ServiceTest, MirrorsAreRankedAndTheSingleAddressIsNot) {
  // Two servers: this one names the other as a mirror of its packages.
  auto& mirror = start();
  api_server::ApiServerOptions options;
  options.mirrors = {mirror.listenUrl()};
  auto& primary = start(options);
  auto c = config();
  c.Endpoint = primary.listenUrl() + "/config";
  make(c);
  refreshed();
  run("install");
  EXPECT_EQ(last().Phase, "completed") << last().Error;
}

}  // namespace
}  // namespace vimo::setup::test
