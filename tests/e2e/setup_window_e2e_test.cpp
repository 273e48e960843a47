// The installer end to end in its real window: VimoSetup under a private X display, the
// reference API server with the sample launcher's packages and the setup page, the Windows
// Installer stand-in, and the page driven through its own controls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "e2e/setup_window.h"
#include "support/scripted_server.h"
#include "support/xvfb_display.h"

namespace vimo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using Phases = std::vector<std::string>;
using Json = nlohmann::json;

// The X display is shared by the whole suite, while each test gets its own SetupWindow and with it
// a fresh user, server and screenshot folder. Tests either call startRuntime, which keeps the
// window's process as a child whose exit status can be read, or startAsTheLauncherWould, after
// which the window belongs to a process that must be looked up with runtimeProcesses.
class SetupWindowTest : public ::testing::Test {
 protected:
  // A failed assertion here leaves display_ null, and SetUp then fails each test before its body
  // runs.
  static void SetUpTestSuite() {
    auto display = test::XvfbDisplay::Start();
    ASSERT_TRUE(display) << display.error().message();
    display_ = std::move(*display).release();
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override { ASSERT_NE(display_, nullptr); }

  // Called while the fixture is being constructed, when googletest has already set the current
  // test. A folder per test matters because SetupWindow empties the one it is given.
  static fs::path screenshotDir() {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return fs::path(VIMO_SCREENSHOT_DIR) / info->name();
  }

  // The runtime started directly, as its maintenance copy would be.
  std::unique_ptr<ChildProcess> startRuntime(std::vector<std::string> extra = {}) {
    // The order is --runtime, the two URLs, then the extras, for example --mode=repair last.
    std::vector<std::string> args{"--runtime"};
    auto urls = w.serverArguments();
    args.insert(args.end(), urls.begin(), urls.end());
    args.insert(args.end(), extra.begin(), extra.end());
    auto child = w.start(args);
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. The
    // child is returned even when connecting fails.
    EXPECT_FALSE(w.connect());
    return child;
  }

  // A start as the launcher or the user makes it: the first process hands over to its
  // maintenance copy in the cache and ends at once.
  void startAsTheLauncherWould(std::vector<std::string> extra) {
    auto urls = w.serverArguments();
    extra.insert(extra.end(), urls.begin(), urls.end());
    auto first = w.start(extra);
    ASSERT_NE(first, nullptr);
    auto status = first->wait(60s);
    ASSERT_TRUE(status) << status.error().message();
    // Zero says only that the handover worked; how the operation itself went must be read from the
    // page or the installation afterwards.
    EXPECT_EQ(*status, 0);
  }

  // After a failed wait the result is a null Json; indexing it with "phase" gives null, so the
  // caller's comparison fails too instead of crashing.
  Json waitPhase(const Phases& phases, std::chrono::seconds wait = 60s) {
    auto s = w.waitPhase(phases, wait);
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : Json();
  }

  // ASSERT returns from this helper only, so the test body carries on after a failed click.
  void click(const std::string& id) {
    Error err = w.click(id);
    ASSERT_FALSE(err) << id << ": " << err.message();
  }
  void clickToEnd(const std::string& id) {
    Error err = w.clickToEnd(id);
    ASSERT_FALSE(err) << id << ": " << err.message();
  }

  // A failed evaluation and a non-string answer both come back as an empty string, so compare with
  // text that is expected to be there.
  std::string text(const std::string& id) {
    auto r = w.eval("return document.getElementById(" + Json(id).dump() + ").textContent;");
    return r && r->is_string() ? r->get<std::string>() : "";
  }

  std::string detectedVersion() { return w.detectedVersion(); }

  static test::XvfbDisplay* display_;
  SetupWindow w{screenshotDir()};
};

// A raw static pointer, owned by the suite: set once in SetUpTestSuite and deleted in
// TearDownTestSuite.
test::XvfbDisplay* SetupWindowTest::display_ = nullptr;

bool Saw(const Phases& seen, const std::string& phase) {
  return std::find(seen.begin(), seen.end(), phase) != seen.end();
}

TEST_F(SetupWindowTest, InstallFromThePageCompletesAtOneHundredPercent) {
  w.serve("1.0.0");
  ASSERT_FALSE(w.startServer());
  startAsTheLauncherWould({});
  ASSERT_FALSE(w.connect());
  // The first process has already ended, so the copy in the cache should be the one left. Its pid
  // is kept now for the exit check at the end of the test.
  auto runtime = w.runtimeProcesses();
  ASSERT_EQ(runtime.size(), 1u);

  auto window = w.automation().window();
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_EQ((*window)["title"], "Vimo Installer");
  EXPECT_EQ((*window)["width"], 820);
  EXPECT_EQ((*window)["height"], 560);
  EXPECT_EQ((*window)["decorated"], false);
  EXPECT_EQ((*window)["resizable"], false);
  EXPECT_EQ((*window)["visible"], true);

  Json ready = waitPhase({"ready"});
  EXPECT_EQ(ready["latest"], "1.0.0");
  EXPECT_TRUE(ready["installed"].is_null());
  click("action-install");
  // The failing outcomes are listed too, so that an unsuccessful install ends the wait at once and
  // the assertion prints its state, instead of running into the time limit.
  Json done = waitPhase({"completed", "error", "cancelled"});
  ASSERT_EQ(done["phase"], "completed") << done.dump();
  EXPECT_EQ(done["installed"]["version"], "1.0.0");
  EXPECT_NE(text("percent").find("100"), std::string::npos) << text("percent");
  // Short phases may pass between two calls from the test, so they are looked up in the page's own
  // record. Their order is not checked.
  auto seen = w.phasesSeen();
  for (const char* phase : {"probing", "downloading", "installing", "completed"})
    EXPECT_TRUE(Saw(seen, phase)) << phase << " in " << Json(seen).dump();
  EXPECT_TRUE(fs::exists(w.installation() / "Vimo Launcher.exe"));

  // The page's own close button ends the program.
  clickToEnd("window-close");
  // The copy was started by the first process and is no child of the test, so its end is watched
  // by pid and no exit status is available.
  EXPECT_TRUE(SetupWindow::waitExit(runtime[0], 60s));
}

TEST_F(SetupWindowTest, AutomaticUpdateAfterTheLauncherHandsOverRunsByItselfAndEnds) {
  w.serve("1.0.0");
  ASSERT_FALSE(w.startServer());
  ASSERT_FALSE(w.installWithVimoctl());
  // Offered while the server is running and after the baseline install, so 1.0.0 is installed and
  // 1.1.0 is what the update finds.
  w.serve("1.1.0");
  // The running launcher asks for the update and is waited for.
  auto launcher = ChildProcess::Start({.argv = {(w.installation() / "Vimo Launcher.exe").string()},
                                       .env = w.environment(), .keepFd = -1, .quiet = true});
  ASSERT_TRUE(launcher) << launcher.error().message();
  startAsTheLauncherWould({"--mode=update", "--wait-pid=" + std::to_string((*launcher)->pid())});
  // Taken before the launcher is stopped: the update waits for that process, and once it is gone
  // the copy may finish and disappear before it could be listed.
  auto runtime = w.runtimeProcesses();
  ASSERT_EQ(runtime.size(), 1u);
  (*launcher)->stop();  // the launcher exits once it has handed over, as the real one does
  // The update may be over before the page can be asked anything.
  if (!w.connect()) (void)w.screenshot("update");

  // Completed without a restart: the program ends by itself.
  EXPECT_TRUE(SetupWindow::waitExit(runtime[0], 120s));
  // Asked of vimoctl and not of the page, which ended together with its window.
  EXPECT_EQ(detectedVersion(), "1.1.0");
}

TEST_F(SetupWindowTest, SecondStartForwardsModeAndProcessIdAndShowsTheWindow) {
  w.serve("1.0.0");
  ASSERT_FALSE(w.startServer());
  ASSERT_FALSE(w.installWithVimoctl());
  auto first = startRuntime();
  ASSERT_NE(first, nullptr);
  waitPhase({"ready"});
  // Minimised first, so that the later wait for "unminimised" proves that the second start brought
  // the window back.
  click("window-minimise");
  ASSERT_FALSE(w.automation().waitFor("minimised"));

  // A real process that stays: the repair below must wait for it.
  auto parent = ChildProcess::Start({.argv = {"sleep", "600"}, .env = {}, .keepFd = -1, .quiet = true});
  ASSERT_TRUE(parent) << parent.error().message();
  startAsTheLauncherWould({"--mode=repair", "--wait-pid=" + std::to_string((*parent)->pid())});
  // The second start must not leave a window of its own. The list may already be empty if its copy
  // has ended by now.
  for (pid_t copy : w.runtimeProcesses()) EXPECT_TRUE(SetupWindow::waitExit(copy, 60s));

  ASSERT_FALSE(w.automation().waitFor("unminimised"));
  // waitPhase would not do here: the page was already ready before the second start, so a match on
  // the phase alone could return the old state. The mode has to be repair as well.
  auto selected = w.eval(R"(
    const fits = (s) => s && s.mode === 'repair' && s.phase === 'ready';
    if (fits(window.__lastState)) return window.__lastState;
    return await new Promise((resolve) => {
      const off = vimo.on('setup:state', (s) => { if (fits(s)) { off(); resolve(s); } });
    });)");
  ASSERT_TRUE(selected) << selected.error().message();
  ASSERT_FALSE(w.screenshot("repair-selected"));

  // The repair waits for the forwarded process before it fetches anything.
  click("action-repair");
  // completed is listed so that a repair that did not wait for the sleeping process shows up as a
  // wrong phase instead of a timeout.
  Json waiting = waitPhase({"probing", "error", "completed"});
  ASSERT_EQ(waiting["phase"], "probing") << waiting.dump();
  // Asked again after the screenshot, to see that the repair is still held back and was not just
  // passing through this phase.
  EXPECT_EQ(w.eval("return window.__lastState.phase;").value_or(Json()), "probing");
  click("action-cancel");
  EXPECT_EQ(waitPhase({"cancelled", "error", "completed"})["phase"], "cancelled");
  // Cancelling ends the operation but not the program, which must still be running.
  EXPECT_FALSE(first->exited());
}

TEST_F(SetupWindowTest, CloseDuringADownloadCancelsItAndEnds) {
  w.serve("1.0.0");
  // The stalled package keeps the download from finishing, so the close below reliably falls in
  // the downloading phase.
  ASSERT_FALSE(w.startServer(0, {{"/packages/", api_server::FaultKind::StallAfter, 4096}}));
  auto runtime = startRuntime();
  ASSERT_NE(runtime, nullptr);
  waitPhase({"ready"});
  click("action-install");
  waitPhase({"downloading"});
  clickToEnd("window-close");
  auto status = runtime->wait(60s);
  ASSERT_TRUE(status) << status.error().message();
  // Closing in the middle of an operation must still be an orderly end, with exit status 0 and no
  // launcher left in the installation folder.
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(fs::exists(w.installation() / "Vimo Launcher.exe"));
}

TEST_F(SetupWindowTest, StopConfirmationNamesTheRunningProgramsAndCancelEndsTheOperation) {
  w.serve("1.0.0");
  ASSERT_FALSE(w.startServer());
  ASSERT_FALSE(w.installWithVimoctl());
  // Runs from the installation folder, which makes it a program that the repair has to stop and
  // therefore asks about.
  auto launcher = ChildProcess::Start({.argv = {(w.installation() / "Vimo Launcher.exe").string()},
                                       .env = w.environment(), .keepFd = -1, .quiet = true});
  ASSERT_TRUE(launcher) << launcher.error().message();
  auto runtime = startRuntime({"--mode=repair"});
  ASSERT_NE(runtime, nullptr);
  waitPhase({"ready"});
  click("action-repair");

  // The repair now waits for an answer, so the test waits for the dialog itself and not for a
  // phase.
  ASSERT_FALSE(w.automation().waitFor("dialog"));
  auto dialogs = w.automation().dialogs();
  ASSERT_TRUE(dialogs) << dialogs.error().message();
  ASSERT_EQ(dialogs->size(), 1u) << dialogs->dump();
  const auto& d = (*dialogs)[0];
  EXPECT_EQ(d["title"], "Vimo");
  EXPECT_EQ(d["message"],
            "以下程序正在运行，是否停止并继续？\nStop these programs and continue?\n\nVimo Launcher.exe");
  EXPECT_EQ(d["buttons"], Json({"取消 / Cancel", "停止并继续 / Stop and continue"}));
  ASSERT_FALSE(w.screenshot("stop-confirmation"));
  // Buttons are chosen by their full label, which must match one of those compared above.
  ASSERT_FALSE(w.automation().answer("取消 / Cancel"));

  EXPECT_EQ(waitPhase({"cancelled", "error", "completed"})["phase"], "cancelled");
  // Declining must leave the user's program alone.
  EXPECT_FALSE((*launcher)->exited());
}

TEST_F(SetupWindowTest, FallbackPageWhileTheServerIsDownAndRetryLoadsThePage) {
  w.serve("1.0.0");
  ASSERT_FALSE(w.startServer());
  // Port and URLs are read while the server is up. The program gets these URLs once, at its start,
  // so the server must later return on the same port for the retry to reach it.
  const int port = w.server().port();
  const auto urls = w.serverArguments();
  w.stopServer();

  // startRuntime cannot be used: it calls connect, which waits for the setup page to report itself
  // ready, and here the fallback page is showing. A client of the test's own talks to that page
  // instead.
  auto runtime = w.start({"--runtime", urls[0], urls[1]});
  ASSERT_NE(runtime, nullptr);
  auto client = test::ShellAutomationClient::Connect(w.environment()["VIMO_SHELL_AUTOMATION"], 60s);
  ASSERT_TRUE(client) << client.error().message();
  auto& page = **client;
  ASSERT_FALSE(page.waitFor("domReady"));
  auto heading = page.eval("return document.querySelector('h1').textContent;");
  ASSERT_TRUE(heading) << heading.error().message();
  EXPECT_EQ(*heading, "网络错误 · Network error");
  // Saved under a fixed name, outside the counter of SetupWindow, so the first numbered screenshot
  // after it also begins with 01- but has another label.
  ASSERT_FALSE(page.snapshot((screenshotDir() / "01-fallback.png").string()));
  EXPECT_TRUE(NonBlank((screenshotDir() / "01-fallback.png").string()).value_or(false));

  ASSERT_FALSE(w.startServer(port));
  // Answered, or failed, once the old document goes away: the reload has begun by then.
  (void)page.eval(R"(
    await new Promise((resolve) => {
      addEventListener('pagehide', resolve);
      document.querySelector('button.retry').click();
    });
    return true;)");
  ASSERT_FALSE(page.waitFor("domReady"));
  EXPECT_EQ(page.eval("return document.title;").value_or(Json()), "Vimo Installer");
  // Gives up this connection before connect opens its own to the same socket. `page` refers to the
  // released client and must not be used after this line.
  client->reset();
  ASSERT_FALSE(w.connect());
  // Either phase shows that the reloaded page receives states; whether the server's offer could be
  // read is not the point of this test.
  waitPhase({"ready", "error"});
}

TEST_F(SetupWindowTest, AnotherOriginCannotReachTheBindings) {
  w.serve("1.0.0");
  ASSERT_FALSE(w.startServer());
  auto runtime = startRuntime();
  ASSERT_NE(runtime, nullptr);
  waitPhase({"ready"});
  // If this page were loaded with the bindings present, its script would start an uninstall. The
  // server also records its requests, which are checked at the end.
  test::ScriptedServer foreign([](const test::RequestHead&, test::Connection& c) {
    c.reply(200, "<!doctype html><script>vimo.App.Start('uninstall', false)</script>", {"Content-Type: text/html"});
  });

  // Neither the window nor a frame in it loads another origin's page.
  ASSERT_TRUE(w.eval("const f = document.createElement('iframe'); f.src = " + Json(foreign.url("/frame")).dump() +
                     "; document.body.appendChild(f); return true;"));
  ASSERT_TRUE(w.eval("location.href = " + Json(foreign.url("/navigate")).dump() + "; return true;"));
  // The page served by the installer is still there and still answers.
  ASSERT_FALSE(w.automation().waitFor("domReady"));
  // Calls the binding itself instead of reading the page's stored state, so an answer shows that
  // the bindings still work after both attempts.
  auto state = w.eval("return await vimo.App.State();");
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ((*state)["phase"], "ready");
  auto uri = w.automation().request({{"uri", true}});
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->get<std::string>().rfind("vimo://", 0), 0u) << *uri;
  // Stronger than the page not being shown: the foreign server was not even contacted, neither for
  // the frame nor for the navigation.
  EXPECT_TRUE(foreign.requests().empty());
  EXPECT_FALSE(fs::exists(w.installation()));
}

}  // namespace
}  // namespace vimo::e2e
