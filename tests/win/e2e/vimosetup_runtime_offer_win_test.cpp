// The WebView2 runtime offer through VimoSetup.exe itself, as real processes: the program
// carrying the stand-in bootstrapper starts with no runtime, shows the offer (answered over the
// automation channel), and then either runs the stand-in and opens its window in the same
// process, or ends without a window: with the start-up message box when the runtime is still
// missing, silently and with a non-zero status when the user cancels.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "shell/webview2_offer.h"
#include "shell/win/webview2_loader_win.h"
#include "support/automation_pipe_client_win.h"
#include "vimosetup_process_win.h"

namespace vimo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const json kTrue = {{"result", true}};

// A line the program writes to standard error, a text stream.
std::string ErrorLine(const std::string& text) { return text + "\r\n"; }

class VimoSetupRuntimeOfferWinTest : public VimoSetupWithoutRuntimeFixture {
 protected:
  // VimoSetup.exe with the stand-in, as the maintenance copy runs, its standard error in a file
  // of its own: Wine's desktop process, started by the first window, inherits the handle and
  // keeps that file open.
  VimoSetupProcess& start() {
    setup_.reset();
    errors_ = work_.file("stderr-" + std::to_string(++starts_) + ".txt");
    setup_.emplace(runtimeArguments(), work_.utf8(), errors_, VimoSetupProgramWithStandIn());
    return *setup_;
  }

  // Presses `button` on the offer, once it is the one dialog up, and returns when the channel
  // before the window has ended with it: the window's channel, if any, listens at the same name.
  void answerOffer(const std::string& button) {
    AutomationPipeClient offer(pipe_, setup_->handle(), kVimoSetupHangGuardMs);
    ASSERT_TRUE(offer.open()) << "the offer's automation channel did not open";
    ASSERT_EQ(offer.ask({{"wait", "dialog"}}), kTrue);
    const shell::Dialog shown = webview2::InstallOffer();
    const json dialog = {{"title", shown.title},
                         {"message", shown.message},
                         {"buttons", shown.buttons},
                         {"defaultButton", shown.defaultButton}};
    EXPECT_EQ(offer.ask({{"dialogs", true}}), json({{"result", json::array({dialog})}}));
    ASSERT_EQ(offer.ask({{"answer", button}}), kTrue);
    // No page before the window: the wait lasts until that channel goes.
    EXPECT_EQ(offer.ask({{"wait", "domReady"}}), json("no answer"));
  }

  // The stand-in ran once, silently, from the cache folder, and its file is gone.
  void expectOneStandInRun() {
    const auto runs = standInRuns();
    ASSERT_EQ(runs.size(), 1u);
    const std::string tail = "\" /silent /install";
    ASSERT_TRUE(runs[0].starts_with("\"" + cacheFolder() + "\\") && runs[0].ends_with(tail)) << runs[0];
    const std::string program = runs[0].substr(1, runs[0].size() - tail.size() - 1);
    EXPECT_FALSE(fs::exists(PathFromUtf8(program))) << program;
  }

  std::string errorOutput() const { return ReadFile(errors_); }
  bool webViewRan() const { return fs::exists(PathFromUtf8(browserLog_)); }

  const std::string pipe_ = "\\\\.\\pipe\\vimo-setup-offer-test-" + std::to_string(GetCurrentProcessId());
  int starts_ = 0;
  std::string errors_;
  const std::string browserLog_ = work_.file("browser.json");
  ScopedVariable automation_{L"VIMO_SHELL_AUTOMATION", pipe_};
  ScopedVariable browserLogFile_{L"FAKE_WEBVIEW2_LOG", browserLog_};
  std::optional<VimoSetupProcess> setup_;
};

TEST_F(VimoSetupRuntimeOfferWinTest, InstallRunsTheStandInAndOpensTheWindowInTheSameProcess) {
  standIn(true, "");
  VimoSetupProcess& setup = start();
  answerOffer(webview2::kOfferInstall);
  if (HasFatalFailure()) return;

  AutomationPipeClient window(pipe_, setup.handle(), kVimoSetupHangGuardMs);
  ASSERT_TRUE(window.open()) << "the window's automation channel did not open";
  ASSERT_EQ(window.ask({{"wait", "domReady"}}), kTrue);
  EXPECT_EQ(window.ask({{"uri", true}}), json({{"result", "https://app.vimo.invalid/"}}));
  EXPECT_EQ(window.ask({{"close", true}}), kTrue);
  EXPECT_EQ(setup.exitCode(), 0);
  EXPECT_EQ(errorOutput(), "");
  expectOneStandInRun();

  // The page came from the server through the program's handler, into the runtime the stand-in
  // installed for the user (the fixed-version folder is unset).
  auto installed = webview2::FindRuntime();
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_TRUE(installed->client_dll.starts_with(localAppData() + "\\")) << installed->client_dll;
  const json log = json::parse(ReadFile(browserLog_), nullptr, false);
  ASSERT_TRUE(log.is_array()) << ReadFile(browserLog_);
  const auto page = std::find_if(log.begin(), log.end(), [](const json& e) { return e.contains("resource"); });
  ASSERT_NE(page, log.end()) << log.dump();
  EXPECT_EQ((*page)["resource"], "https://app.vimo.invalid/");
  EXPECT_EQ((*page)["status"], 200);
  EXPECT_EQ((*page)["sha256"], startPageDigest());
}

// Without a runtime after the offer the program ends without a window: with the start-up
// message box when the install failed, without one (and not with status 0) when cancelled.
TEST_F(VimoSetupRuntimeOfferWinTest, WithoutARuntimeAfterTheOfferNoWindowOpens) {
  struct Case {
    const char* name;
    const char* answer;
    const char* standInExit;
    std::string shown;  // the message box's text; empty: none
    long status;        // 0 after the box, as for every start-up failure
  };
  const std::vector<Case> cases = {
      {"failing bootstrapper", webview2::kOfferInstall, "80070643",
       "WebView2 运行时安装失败 · The WebView2 runtime could not be installed (exit code 0x80070643): "
       "the WebView2 runtime is not installed",
       0},
      {"cancelled", webview2::kOfferCancel, "", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(PathFromUtf8(standInLog_));
    standIn(false, c.standInExit);
    VimoSetupProcess& setup = start();
    answerOffer(c.answer);
    if (HasFatalFailure()) return;

    if (!c.shown.empty()) {
      const ShownMessageBox box = setup.waitForMessageBox();
      ASSERT_TRUE(box.window) << "no message box";
      EXPECT_EQ(box.title, "Vimo");
      EXPECT_EQ(box.text, c.shown);
      VimoSetupProcess::pressOk(box);
      EXPECT_EQ(errorOutput(), ErrorLine(c.shown));
      EXPECT_EQ(setup.exitCode(), c.status);
      expectOneStandInRun();
    } else {
      // A message box would keep the process from ending.
      EXPECT_EQ(setup.exitCode(), c.status);
      EXPECT_EQ(errorOutput(), ErrorLine(webview2::OfferDeclined().message()));
      EXPECT_TRUE(standInRuns().empty());
    }
    EXPECT_FALSE(webViewRan());
  }
}

}  // namespace
}  // namespace vimo::test
