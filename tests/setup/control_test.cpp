// The calls the page and the shell make: construction (and the settings it takes), refusals,
// the refresh and its automatic update, selection, locale and open.
#include <gtest/gtest.h>

#include <filesystem>

#include "preferences/locale.h"
#include "routing/router.h"
#include "setup/service_fixture.h"
#include "setup/refusals.h"
#include "setup/state_json.h"
#include "support/temp_dir.h"
#include "transfer/client.h"

namespace vimo::setup::test {
namespace {

using namespace std::chrono_literals;
using Phases = std::vector<std::string>;

Installation At(const std::string& version) { return {version, "/opt/vimo", "{PRODUCT}"}; }

TEST_F(ServiceTest, NewPublishesNothingAndStartsInLoading) {
  ASSERT_FALSE(preferences::SetLocale(dataRoot(), "ko"));
  auto c = config();
  c.Mode = "repair";
  make(c);
  // Phase, mode and locale set, and every other member empty.
  State want;
  want.Phase = "loading";
  want.Mode = "repair";
  want.Locale = "ko";
  EXPECT_EQ(ToJson(service().Snapshot()), ToJson(want));
  EXPECT_TRUE(states().empty());
  EXPECT_TRUE(fake->calls().empty());
}

// Every time limit the installer ships with, where the service and its clients take it from.
TEST(ServiceConfig, ShipsTheProductsTimeLimits) {
  const Config c;
  const net::TransportSettings client = transfer::ClientTransportSettings();
  const net::TransportSettings api = routing::APITransportSettings({}, c.RouterTimings);
  struct Limit {
    const char* name;
    std::chrono::nanoseconds shipped;
    std::chrono::nanoseconds expected;
  };
  const Limit limits[] = {
      {"manifest load", c.ManifestDeadline, 20s},
      {"wait for the launcher to exit", c.ParentDeadline, 120s},
      {"choice of an API origin", c.RouterTimings.choiceDeadline, 3s},
      {"API connect", api.connectTimeout, 3s},
      {"API TLS handshake", api.tlsHandshakeTimeout, 3s},
      {"API TCP keep-alive", api.keepAliveInterval, 30s},
      {"API response headers", api.responseHeaderTimeout, 20s},
      {"probe of a download address", c.Fetch.routeProbeDeadline, 4s},
      {"transfer stall", c.Fetch.timings.stall, 30s},
      {"transfer progress reports", c.Fetch.timings.reportEvery, 120ms},
      {"response headers", client.responseHeaderTimeout, 20s},
      {"connect", client.connectTimeout, 30s},
      {"TLS handshake", client.tlsHandshakeTimeout, 10s},
      {"TCP keep-alive", client.keepAliveInterval, 30s},
      {"100 (continue) wait", client.expectContinueTimeout, 1s},
      {"idle connection", client.idleConnectionTimeout, 90s},
  };
  for (const auto& l : limits) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(l.shipped, l.expected);
  }
}

TEST(ServiceConfig, ValidateWantsTheChoiceOfOriginToEndBeforeTheManifestDeadline) {
  struct Case {
    const char* name;
    std::chrono::steady_clock::duration choice;
    std::chrono::steady_clock::duration manifest;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"the product's", Config{}.RouterTimings.choiceDeadline, Config{}.ManifestDeadline, ""},
      {"just shorter", 19999ms, kManifestDeadline, ""},
      {"as long", kManifestDeadline, kManifestDeadline,
       "the router's choice deadline (20000 ms) must be shorter than the manifest deadline (20000 ms)"},
      {"longer", 25s, kManifestDeadline,
       "the router's choice deadline (25000 ms) must be shorter than the manifest deadline (20000 ms)"},
      {"a manifest deadline shortened below the choice", 3s, 50ms,
       "the router's choice deadline (3000 ms) must be shorter than the manifest deadline (50 ms)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.RouterTimings.choiceDeadline = c.choice;
    config.ManifestDeadline = c.manifest;
    Error err = config.Validate();
    EXPECT_EQ(err.message(), c.error);
  }
}

TEST_F(ServiceTest, ServiceWithoutAClientBuildsItsOwn) {
  auto c = config();
  c.Client.reset();
  c.Endpoint = "http://127.0.0.1:" + std::to_string(port()) + "/config";  // not an API address: passes through
  make(c);
  refreshed();
  EXPECT_EQ(service().Snapshot().Latest, kReleaseVersion);
}

TEST_F(ServiceTest, RefreshPublishesOnlyItsEnd) {
  fake->setInstalled(At("1.0.0"));
  make(config());
  ASSERT_FALSE(service().Refresh());
  EXPECT_TRUE(service().Snapshot().Busy);
  service().wait();
  ASSERT_EQ(states().size(), 1u);
  State s = last();
  EXPECT_EQ(s.Phase, "ready");
  EXPECT_FALSE(s.Busy);
  EXPECT_EQ(s.Latest, kReleaseVersion);
  ASSERT_TRUE(s.Installed);
  EXPECT_EQ(s.Installed->Version, "1.0.0");
  EXPECT_TRUE(s.Healthy);
  EXPECT_TRUE(s.AutoUpdate);  // mode "auto" and a newer release
}

TEST_F(ServiceTest, AutoUpdateRule) {
  struct Case {
    const char* mode;
    std::optional<Installation> installed;
    bool want;
  };
  for (const Case& c : {Case{"auto", At("1.0.0"), true}, Case{"auto", At(kReleaseVersion), false},
                        Case{"auto", At("1.2.0"), false}, Case{"auto", std::nullopt, false},
                        Case{"update", At("9.0.0"), true}, Case{"update", std::nullopt, true},
                        Case{"install", At("1.0.0"), false}, Case{"repair", At("1.0.0"), false},
                        Case{"uninstall", At("1.0.0"), false}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + (c.installed ? c.installed->Version : "none"));
    fake = std::make_shared<FakePlatform>();
    fake->setInstalled(c.installed);
    auto cfg = config();
    cfg.Mode = c.mode;
    make(cfg);
    refreshed();
    EXPECT_EQ(service().Snapshot().AutoUpdate, c.want);
  }
}

TEST_F(ServiceTest, RefreshErrorsEndInError) {
  struct Case {
    const char* name;
    std::function<void(Config&)> arrange;
    std::string error;
  };
  const Error boom = Error::New("Windows Installer lookup at 0: 1610");
  std::vector<Case> cases = {
      {"detection", [&](Config&) { fake->script("Detect", {boom}); },
       "Windows Installer lookup at 0: 1610"},
      {"manifest status", [this](Config&) {
         server().setFaults({{"/config", api_server::FaultKind::Status, 503}});
       }, "update service: HTTP 503"},
      {"manifest deadline", [this](Config& c) {
         server().setFaults({{"/config", api_server::FaultKind::StallAfter, 0}});
         c.ManifestDeadline = std::chrono::milliseconds(50);
       }, "context deadline exceeded"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake = std::make_shared<FakePlatform>();
    server().setFaults({});
    auto cfg = config();
    c.arrange(cfg);
    make(cfg);
    ASSERT_FALSE(service().Refresh());
    service().wait();
    EXPECT_EQ(last().Phase, "error");
    EXPECT_NE(last().Error.find(c.error), std::string::npos) << last().Error;
    EXPECT_FALSE(last().Busy);
    EXPECT_EQ(last().Latest, "");
    EXPECT_TRUE(service().Start("install").is(refusal::ReleaseNotReady()));
  }
}

TEST_F(ServiceTest, RefreshCancelledWhileLoadingTheManifestEndsInError) {
  server().setFaults({{"/config", api_server::FaultKind::StallAfter, 0}});
  make(config());
  ASSERT_FALSE(service().Refresh());
  EXPECT_FALSE(service().Cancel());
  service().wait();
  EXPECT_EQ(last().Phase, "error");
  EXPECT_NE(last().Error.find("context canceled"), std::string::npos) << last().Error;
}

TEST_F(ServiceTest, RefusalsChangeNothing) {
  fake->hold("Detect");
  make(config());
  ASSERT_FALSE(service().Refresh());
  ASSERT_TRUE(fake->waitHeld("Detect"));
  struct Case {
    const char* name;
    std::function<Error(Service&)> call;
    const char* message;
  };
  std::vector<Case> busy = {
      {"refresh", [](Service& s) { return s.Refresh(); }, "operation in progress"},
      {"select launch", [](Service& s) { return s.SelectLaunch("update", 5); }, "operation in progress"},
      {"select mode", [](Service& s) { return s.SelectMode("install"); }, "operation in progress"},
      {"set locale", [](Service& s) { return s.SetLocale("ja"); }, "operation in progress"},
      {"start", [](Service& s) { return s.StartOptions("repair", false); }, "operation in progress"},
      {"open", [](Service& s) { return s.Open(); }, "operation in progress"},
      {"bad mode", [](Service& s) { return s.SelectLaunch("Update", 5); }, "invalid maintenance mode"},
      {"empty mode", [](Service& s) { return s.SelectMode(""); }, "invalid maintenance mode"},
      {"bad locale", [](Service& s) { return s.SetLocale("zh-hans"); }, "invalid language"},
      {"bad operation", [](Service& s) { return s.Start("auto"); }, "invalid operation"},
      {"bad operation with options", [](Service& s) { return s.StartOptions("Install", true); }, "invalid operation"},
  };
  State before = service().Snapshot();
  for (const auto& c : busy) {
    auto err = c.call(service());
    EXPECT_EQ(err.message(), c.message) << c.name;
  }
  State after = service().Snapshot();
  EXPECT_EQ(ToJson(after), ToJson(before));
  EXPECT_TRUE(states().empty());
  fake->release("Detect");
  service().wait();

  // Idle, in mode "uninstall": no release is loaded.
  auto cfg = config();
  cfg.Mode = "uninstall";
  make(cfg);
  EXPECT_EQ(service().Start("install").message(), "release not ready");  // before any refresh
  refreshed();
  EXPECT_EQ(service().Start("install").message(), "release not ready");
  EXPECT_EQ(service().StartOptions("update", false).message(), "release not ready");
  EXPECT_EQ(service().Open().message(), "not installed");
  EXPECT_TRUE(states().empty());
}

TEST_F(ServiceTest, OpenStartsTheDetectedLauncherAndPassesErrorsThrough) {
  fake->setInstalled(At("1.0.0"));
  make(config());
  EXPECT_FALSE(service().Open());
  EXPECT_EQ(fake->calls().back().args, std::vector<std::string>{"/opt/vimo"});
  fake->script("Open", {Error::New("no launcher here")});
  EXPECT_EQ(service().Open().message(), "no launcher here");
  fake->script("Detect", {Error::New("lookup failed")});
  EXPECT_EQ(service().Open().message(), "lookup failed");
}

TEST_F(ServiceTest, ReadyBeforeOrAfterTheRefreshStartsOneAutomaticUpdate) {
  for (bool readyFirst : {true, false}) {
    SCOPED_TRACE(readyFirst ? "ready first" : "refresh first");
    fake = std::make_shared<FakePlatform>();
    fake->setInstalled(At("1.0.0"));
    auto c = config();
    c.Mode = "update";
    make(c);
    if (readyFirst) service().Ready();
    ASSERT_FALSE(service().Refresh());
    service().wait();
    if (!readyFirst) {
      EXPECT_EQ(last().Phase, "ready");
      service().Ready();
      service().wait();
    }
    service().Ready();  // no second start
    service().wait();
    auto names = fake->callNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Install"), 1);
    EXPECT_EQ(last().Phase, "completed") << last().Error;
    EXPECT_EQ(last().Mode, "update");
    // After an automatic update the new launcher is opened.
    EXPECT_EQ(fake->calls().back().op, "Open");
  }
}

TEST_F(ServiceTest, LaunchFailureAfterAnAutomaticUpdate) {
  fake->setInstalled(At("1.0.0"));
  fake->script("Open", {Error::New("cannot start")});
  auto c = config();
  c.Mode = "update";
  make(c);
  service().Ready();
  ASSERT_FALSE(service().Refresh());
  service().wait();
  EXPECT_EQ(last().Phase, "error");
  EXPECT_EQ(last().Error, "cannot start");
  EXPECT_EQ(last().Outcome, "launch_failed");
}

TEST_F(ServiceTest, SelectLaunchWhileIdleRefreshesAndUpdatesByItself) {
  fake->setInstalled(At("1.0.0"));
  auto c = config();
  c.Mode = "install";
  make(c);
  refreshed();
  service().Ready();
  service().wait();
  EXPECT_FALSE(fake->called("Install"));  // mode "install": no automatic start
  ASSERT_FALSE(service().SelectLaunch("update", 4321));
  service().wait();
  EXPECT_EQ(last().Phase, "completed") << last().Error;
  auto calls = fake->calls();
  auto wait = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.op == "WaitParent"; });
  ASSERT_NE(wait, calls.end());
  EXPECT_EQ(wait->args[0], "4321");
}

TEST_F(ServiceTest, LocaleChangeIsStoredAndShowsWithoutAnEvent) {
  make(config());
  refreshed();
  ASSERT_FALSE(service().SetLocale("zh-Hant"));
  EXPECT_TRUE(states().empty());
  EXPECT_EQ(service().Snapshot().Locale, "zh-Hant");
  EXPECT_EQ(preferences::Locale(dataRoot()), "zh-Hant");
  // The launcher's choice shows after the next refresh.
  ASSERT_FALSE(preferences::SetLocale(dataRoot(), "ja"));
  refreshed();
  EXPECT_EQ(service().Snapshot().Locale, "ja");
}

TEST_F(ServiceTest, LocaleWithoutADataRootLivesOnlyInTheState) {
  auto c = config();
  c.DataRoot.clear();
  make(c);
  EXPECT_EQ(service().Snapshot().Locale, "en");
  ASSERT_FALSE(service().SetLocale("ko"));
  refreshed();
  EXPECT_EQ(service().Snapshot().Locale, "ko");
}

TEST_F(ServiceTest, LocaleWriteFailureLeavesTheStateUnchanged) {
  auto c = config();
  vimo::test::WriteFile(dataRoot(), "a file where the data root should be");
  make(c);
  EXPECT_TRUE(service().SetLocale("ja"));
  EXPECT_EQ(service().Snapshot().Locale, "en");
}

TEST_F(ServiceTest, EmitMayCallBackIntoTheService) {
  fake->setInstalled(At("1.0.0"));
  make(config());
  refreshed();
  int calls = 0;
  onState = [&](const State& s) {
    ++calls;
    State now = service().Snapshot();
    EXPECT_TRUE(now.Busy || !s.Busy);
    auto locale = service().SetLocale("ja");
    EXPECT_TRUE(!locale || locale.is(refusal::OperationInProgress()));
    auto cancel = service().Cancel();
    EXPECT_TRUE(!cancel || cancel.is(refusal::InstallerRunning()));
  };
  run("update");
  onState = nullptr;
  EXPECT_GT(calls, 0);
  EXPECT_EQ(last().Phase, "cancelled");  // the first emit's Cancel ended the update
}

TEST_F(ServiceTest, CopiesKeepTheRecordsTheyWereTakenWith) {
  fake->setInstalled(At("1.0.0"));
  make(config());
  refreshed();
  State before = service().Snapshot();
  run("update");
  EXPECT_EQ(before.Installed->Version, "1.0.0");
  EXPECT_FALSE(before.Progress);
  EXPECT_EQ(service().Snapshot().Installed->Version, kReleaseVersion);
}

}  // namespace
}  // namespace vimo::setup::test
