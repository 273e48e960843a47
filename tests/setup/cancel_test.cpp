// Cancel at every moment of an operation: before Windows Installer it ends the operation,
// from then on it is refused and the operation goes on.
#include <gtest/gtest.h>

#include "setup/service_fixture.h"
#include "setup/refusals.h"

namespace vimo::setup::test {
namespace {

TEST_F(ServiceTest, CancelBeforeWindowsInstallerEndsCancelled) {
  struct Case {
    const char* name;
    const char* phase;        // cancel when this phase is first published
    std::uint32_t parent;
    bool slowDownload;
    const char* outcome;
  };
  for (const Case& c : {Case{"probing, waiting for the parent", "probing", 99, false, ""},
                        Case{"probing, before the download", "probing", 0, false, "download_failed"},
                        Case{"downloading", "downloading", 0, true, "download_failed"},
                        Case{"waiting, before the session", "waiting", 0, false, ""}}) {
    SCOPED_TRACE(c.name);
    fake = std::make_shared<FakePlatform>();
    fake->setParentRunning(true);
    server().setFaults(c.slowDownload ? std::vector<api_server::Fault>{{"/packages/", api_server::FaultKind::Rate, 1024}}
                                      : std::vector<api_server::Fault>{});
    auto cfg = config();
    cfg.ParentPID = c.parent;
    make(cfg);
    refreshed();
    // Cancel from inside the emit function the first time the phase is published.
    onState = [this, phase = std::string(c.phase), fired = false](const State& s) mutable {
      if (s.Phase != phase || fired) return;
      fired = true;
      EXPECT_FALSE(service().Cancel());
    };
    run("install");
    onState = nullptr;
    EXPECT_EQ(last().Phase, "cancelled");
    EXPECT_EQ(last().Error, "");
    EXPECT_EQ(last().Outcome, c.outcome);
    EXPECT_FALSE(last().Busy);
    EXPECT_FALSE(fake->called("Install"));
  }
}

TEST_F(ServiceTest, CancelWhileStoppingProgramsNeverEntersTheSession) {
  // Quiesce succeeds although the cancel came while it ran: entering the session still refuses.
  make(config());
  refreshed();
  fake->onCall("Quiesce", [this] { EXPECT_FALSE(service().Cancel()); });
  run("install");
  EXPECT_EQ(last().Phase, "cancelled");
  EXPECT_FALSE(fake->called("Install"));
  for (const auto& s : states()) EXPECT_NE(s.Phase, "installing");
}

TEST_F(ServiceTest, UserDecliningToStopProgramsCancels) {
  fake->setRunning({"Vimo Launcher.exe"});
  std::vector<std::string> asked;
  auto c = config();
  c.ConfirmStop = [&](const std::vector<std::string>& programs) {
    asked = programs;
    return false;
  };
  make(c);
  refreshed();
  run("install");
  EXPECT_EQ(asked, std::vector<std::string>{"Vimo Launcher.exe"});
  EXPECT_EQ(last().Phase, "cancelled");
  EXPECT_FALSE(fake->called("Install"));
}

TEST_F(ServiceTest, CancelInsideWindowsInstallerIsRefusedAndTheOperationGoesOn) {
  struct Case {
    const char* operation;
    const char* held;       // the platform call held while cancelling
    const char* holdFrom;   // phase from which to hold it ("" = from the start)
    const char* phase;
  };
  for (const Case& c : {Case{"install", "Install", "", "installing"}, Case{"uninstall", "Uninstall", "", "uninstalling"},
                        Case{"uninstall", "Cleanup", "", "cleaning"}, Case{"install", "Detect", "checking", "checking"}}) {
    SCOPED_TRACE(c.phase);
    fake = std::make_shared<FakePlatform>();
    if (std::string(c.operation) == "uninstall") fake->setInstalled(Installation{"1.0.0", "/opt/vimo", "{P}"});
    make(config());
    refreshed();
    std::string holdFrom = c.holdFrom, held = c.held;
    if (holdFrom.empty())
      fake->hold(held);
    else
      onState = [this, holdFrom, held](const State& s) {
        if (s.Phase == holdFrom) fake->hold(held);
      };
    ASSERT_FALSE(service().StartOptions(c.operation, true));
    ASSERT_TRUE(fake->waitHeld(c.held));
    EXPECT_EQ(service().Snapshot().Phase, c.phase);
    auto err = service().Cancel();
    EXPECT_TRUE(err.is(refusal::InstallerRunning()));
    EXPECT_EQ(err.message(), "Windows Installer is running");
    onState = nullptr;
    fake->release(c.held);
    service().wait();
    EXPECT_EQ(last().Phase, "completed") << last().Error;
  }
}

TEST_F(ServiceTest, CancelWithNothingRunningChangesNothing) {
  make(config());
  EXPECT_FALSE(service().Cancel());
  refreshed();
  State before = service().Snapshot();
  EXPECT_FALSE(service().Cancel());
  EXPECT_TRUE(states().empty());
  EXPECT_EQ(service().Snapshot().Phase, before.Phase);
  // An earlier task's cancel function does not reach the next task.
  run("install");
  EXPECT_EQ(last().Phase, "completed");
}

}  // namespace
}  // namespace vimo::setup::test
