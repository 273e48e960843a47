// The App over a real service with the fake platform and an in-process api server, with a
// fake shell context: bindings, hooks, the state emitter, second starts and dialogs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/app.h"
#include "app/dialogs.h"
#include "app/fake_app_context.h"
#include "setup/service_fixture.h"
#include "setup/state_json.h"
#include "support/json_keys.h"

namespace vimo::app::test {
namespace {

using Json = nlohmann::json;
using setup::Installation;
using Log = std::vector<std::string>;

Installation At(const std::string& version) { return {version, "/opt/vimo", "{PRODUCT}"}; }

// A test calls build() first and started() next: build() gives app its service, started() gives it
// the context. Tests about the time before start-up leave started() out. phases_ and closes_ are
// filled from callbacks that may run on another thread than the test's, so they are reached only
// under mu_.
class AppTest : public setup::test::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // Sets the default context again so that its onQuit gets hooked. The parameter is a copy of
    // the shared pointer, so passing ctx itself and moving the copy back into ctx is fine.
    useContext(ctx);
  }

  // A fresh shell context whose quit runs the before-close hook, as the shell's does.
  void useContext(std::shared_ptr<FakeAppContext> fresh) {
    ctx = std::move(fresh);
    // The hook reads ctx when the quit happens, not when it is installed. BeforeClose returns true
    // for a refusal. It runs before mu_ is taken, so no App code runs under the fixture's lock.
    ctx->onQuit = [this] {
      bool refused = app.BeforeClose(ctx);
      std::lock_guard lock(mu_);
      closes_.push_back(refused ? "refused" : "allowed");
    };
  }

  // The service as the runtime start-up wires it: the App's emitter and stop confirmation.
  void build(const std::string& mode = "auto") {
    auto c = config();
    c.Mode = mode;
    c.ConfirmStop = [this](const std::vector<std::string>& programs) { return app.ConfirmStop(programs); };
    // Must be set before make(), which builds the service from this fixture's state.
    onState = [this](const setup::State& s) {
      // The App gets the state first and phases_ gets it after, so once waitPhase() finds a phase,
      // app.emit has already returned for it.
      app.emit(s);
      {
        std::lock_guard lock(mu_);
        phases_.push_back(s.Phase);
      }
      cv_.notify_all();
    };
    make(c);
    app.setService(service());
  }
  // Startup as the shell runs it, then the first refresh to its end.
  void started() {
    app.Startup(ctx);
    service().wait();
    // A fatal assertion in a helper ends only the helper; the test body goes on with its next
    // line.
    ASSERT_EQ(service().Snapshot().Phase, "ready") << service().Snapshot().Error;
  }

  // Looks the binding up by name, as the page would address it. Braces at the call become a JSON
  // array: {"ja"} is an array of one string and {"install", true} an array of two values. An
  // unknown name records a failure and also returns an error, so the caller's own assertion fails
  // too.
  Result<shell::PageValue> call(const std::string& name, Json args = Json::array()) {
    for (auto& b : app.Bindings())
      if (b.name == name) return b.call(args);
    ADD_FAILURE() << "no binding " << name;
    return Fail("no binding");
  }
  // A call that must fail: its message.
  std::string refusal(const std::string& name, Json args = Json::array()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.has_value()) << name << " answered " << (r ? r->dump() : "");
    // An unexpected success gives an empty message, which then also fails the caller's comparison
    // with the expected text.
    return r ? "" : r.error().message();
  }

  // Searches the whole history, so a phase that has already passed is still found. The history is
  // never cleared: in a test that builds twice, a phase of the first service would satisfy a wait
  // meant for the second. Returns false after 30 seconds.
  bool waitPhase(const std::string& phase) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30),
                        [&] { return std::find(phases_.begin(), phases_.end(), phase) != phases_.end(); });
  }
  std::vector<std::string> closes() {
    std::lock_guard lock(mu_);
    return closes_;
  }
  // The process id the next operation waits for, as the platform was asked.
  std::string parentOfNextOperation() {
    // Runs a complete install and takes the first WaitParent in the platform's call list, so it
    // needs a fake that has not served an earlier operation. The fallback "0" therefore also
    // stands for the platform not having been asked at all.
    EXPECT_TRUE(call("Start", {"install", true}));
    service().wait();
    for (const auto& c : fake->calls())
      if (c.op == "WaitParent") return c.args.at(0);
    return "0";
  }

  App app;
  std::shared_ptr<FakeAppContext> ctx = std::make_shared<FakeAppContext>();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> phases_;
  std::vector<std::string> closes_;
};

TEST_F(AppTest, StatesBeforeStartupAreDropped) {
  build();
  // There is no context yet, so this state and those of the refresh below have nowhere to go. The
  // service itself works without one and still reaches "ready".
  app.emit(service().Snapshot());
  ASSERT_FALSE(service().Refresh());
  service().wait();
  EXPECT_EQ(states().back().Phase, "ready");
  EXPECT_TRUE(ctx->log().empty());
  EXPECT_EQ(app.context(), nullptr);

  app.Startup(ctx);
  service().wait();
  EXPECT_EQ(app.context(), ctx);
  // Exactly one entry: the states dropped earlier are not sent later, and this one comes from the
  // refresh that Startup begins.
  EXPECT_EQ(ctx->log(), (Log{"emit setup:state ready"}));
}

TEST_F(AppTest, StartupStoresTheContextAndRefreshesAndEveryStateIsSentWhole) {
  fake->setInstalled(At("1.0.0"));
  build();
  started();
  EXPECT_TRUE(fake->called("Detect"));
  auto events = ctx->events();
  // The refresh from Startup emits one state, not one per step.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], setup::ToJson(service().Snapshot()));
  EXPECT_EQ(events[0]["installed"]["version"], "1.0.0");
  EXPECT_EQ(events[0]["latest"], setup::test::kReleaseVersion);
  // The page gets the members in the record's order, nested ones included.
  using vimo::test::KeysOf;
  EXPECT_EQ(KeysOf(events[0]), setup::StateKeys());
  EXPECT_EQ(KeysOf(events[0]["installed"]), KeysOf(setup::ToJson(setup::Installation{})));
  auto state = call("State");
  ASSERT_TRUE(state);
  EXPECT_EQ(KeysOf(*state), KeysOf(events[0]));

  app.DomReady(ctx);
  EXPECT_EQ(ctx->log().back(), "show");
}

TEST_F(AppTest, FinishedAutomaticUpdateQuitsUnlessARestartIsNeeded) {
  // One App serves both passes: build() and Startup give it a new service and a new context each
  // time. The fresh context keeps the log to one pass. closes_ does carry over, but the reboot
  // pass never quits, so the single "allowed" below belongs to the second pass.
  for (bool reboot : {true, false}) {
    SCOPED_TRACE(reboot ? "reboot" : "no reboot");
    fake = std::make_shared<setup::FakePlatform>();
    fake->setInstalled(At("1.0.0"));
    fake->setReboot(reboot);
    useContext(std::make_shared<FakeAppContext>());
    build("update");
    app.Startup(ctx);
    // The update starts from the page's Ready call; nothing here calls Start.
    ASSERT_TRUE(call("Ready"));
    service().wait();
    auto s = service().Snapshot();
    ASSERT_EQ(s.Phase, "completed") << s.Error;
    EXPECT_TRUE(s.AutoUpdate);
    auto log = ctx->log();
    if (reboot) {
      EXPECT_EQ(log.back(), "emit setup:state completed");
      EXPECT_EQ(std::count(log.begin(), log.end(), "quit"), 0);
    } else {
      // Guards the index size() - 2 below.
      ASSERT_GE(log.size(), 2u);
      // The final state goes out before the quit, so the page is told of the completion before the
      // window closes.
      EXPECT_EQ(log[log.size() - 2], "emit setup:state completed");
      EXPECT_EQ(log.back(), "quit");
      EXPECT_EQ(closes(), (Log{"allowed"}));
    }
  }
}

// Reaching "completed" is not enough to quit: the same end phase reached through the page's Start
// leaves the window open.
TEST_F(AppTest, ACompletedOperationOfThePageDoesNotQuit) {
  build();
  started();
  ASSERT_TRUE(call("Start", {"install", false}));
  service().wait();
  EXPECT_EQ(service().Snapshot().Phase, "completed");
  auto log = ctx->log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "quit"), 0);
}

TEST_F(AppTest, SecondStartSelectsItsLaunch) {
  struct Case {
    std::vector<std::string> args;
    std::string mode;
    std::string pid;
  };
  for (const Case& c : {
           // Only the "--name=value" form counts here: "--mode" followed by "update" leaves the
           // mode at "auto", although ParseCommandLine accepts that form. Other arguments such as
           // --runtime are passed over, and a repeated option takes its last value, so install
           // followed by uninstall gives uninstall. 4294967295 is the largest 32-bit process id.
           Case{{"--mode=update", "--wait-pid=1234"}, "update", "1234"},
           Case{{}, "auto", "0"},
           Case{{"--mode", "update"}, "auto", "0"},
           Case{{"--runtime", "--mode=repair", "--wait-pid=77"}, "repair", "77"},
           Case{{"--mode=install", "--wait-pid=5", "--mode=uninstall", "--wait-pid=6"}, "uninstall", "6"},
           Case{{"--wait-pid=4294967295"}, "auto", "4294967295"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fake = std::make_shared<setup::FakePlatform>();
    useContext(std::make_shared<FakeAppContext>());
    // None of the cases expects "install", so the mode checked below can only come from
    // SecondInstance.
    build("install");
    started();

    app.SecondInstance(c.args, "/tmp");
    service().wait();
    auto s = service().Snapshot();
    EXPECT_EQ(s.Mode, c.mode);
    EXPECT_TRUE(ctx->dialogs().empty());
    const Log shown{"unminimise", "show"};
    auto log = ctx->log();
    // The two entries must be adjacent but may stand anywhere, because the states of the refresh
    // that follows go into the same log.
    EXPECT_NE(std::search(log.begin(), log.end(), shown.begin(), shown.end()), log.end());
    // parentOfNextOperation() starts an install, so the uninstall case checks the mode alone.
    if (c.mode != "uninstall") {
      EXPECT_EQ(parentOfNextOperation(), c.pid);
    }
  }
}

// An option given with an empty value differs from a missing one: no --mode selects "auto", while
// "--mode=" is refused and leaves the earlier mode in place.
TEST_F(AppTest, SecondStartWithAnEmptyModeShowsTheRefusal) {
  build("install");
  started();
  app.SecondInstance({"--mode="}, "/tmp");
  auto dialogs = ctx->dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].type, shell::DialogType::Error);
  EXPECT_EQ(dialogs[0].title, "Vimo");
  EXPECT_EQ(dialogs[0].message, "invalid maintenance mode");
  EXPECT_EQ(service().Snapshot().Mode, "install");
  auto log = ctx->log();
  // The refusal is shown before the window is brought forward, and the window comes forward even
  // though the launch was refused.
  EXPECT_EQ(Log(log.end() - 3, log.end()), (Log{"dialog Vimo", "unminimise", "show"}));
}

// 4294967296 is 2^32, one above the largest accepted id. The whole launch is then ignored, its
// valid --mode=update included, and no dialog tells of it.
TEST_F(AppTest, SecondStartWithAProcessIdAboveThirtyTwoBitsOnlyShows) {
  build("install");
  started();
  // Taken after started() has waited for its refresh, so any later growth would come from the
  // second start.
  auto detections = fake->calls().size();
  app.SecondInstance({"--mode=update", "--wait-pid=4294967296"}, "/tmp");
  service().wait();
  EXPECT_EQ(fake->calls().size(), detections);  // no refresh
  EXPECT_EQ(service().Snapshot().Mode, "install");
  auto log = ctx->log();
  EXPECT_EQ(Log(log.end() - 2, log.end()), (Log{"unminimise", "show"}));
  EXPECT_TRUE(ctx->dialogs().empty());
}

TEST_F(AppTest, SecondStartWhileBusyShowsTheRefusalAndTheOperationGoesOn) {
  build();
  started();
  fake->hold("Install");
  ASSERT_TRUE(call("Start", {"install", true}));
  // Start returns while the operation runs elsewhere. Waiting until Install is held makes sure the
  // service is busy when the second start comes.
  ASSERT_TRUE(fake->waitHeld("Install"));
  app.SecondInstance({"--mode=update", "--wait-pid=9"}, "/tmp");
  auto dialogs = ctx->dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].message, "operation in progress");
  EXPECT_EQ(ctx->log().back(), "show");
  // Must come before wait(), which would otherwise wait for an install that cannot end.
  fake->release("Install");
  service().wait();
  EXPECT_EQ(service().Snapshot().Phase, "completed");
  // build() set the mode to "auto"; "install" comes from the Start call, and the refused update
  // did not replace it.
  EXPECT_EQ(service().Snapshot().Mode, "install");
}

// Selecting a launch needs only the service, so mode and refresh go through; bringing up the
// window needs the context, which is not there yet.
TEST_F(AppTest, SecondStartBeforeStartupSelectsButShowsNothing) {
  build("install");
  app.SecondInstance({"--mode=repair"}, "/tmp");
  service().wait();
  EXPECT_EQ(service().Snapshot().Mode, "repair");
  EXPECT_EQ(service().Snapshot().Phase, "ready");
  EXPECT_TRUE(ctx->log().empty());
}

TEST_F(AppTest, OpenAnswersTrueOrTheError) {
  build();
  started();
  EXPECT_EQ(refusal("Open"), "not installed");

  // No refresh follows, so the success below shows that Open looks the installation up at the time
  // of the call instead of using the last state.
  fake->setInstalled(At("1.0.0"));
  auto opened = call("Open");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, shell::PageValue(true));

  fake->script("Open", {Error::New("cannot start the launcher")});
  EXPECT_EQ(refusal("Open"), "cannot start the launcher");
}

TEST_F(AppTest, BindingsPassTheServiceAlong) {
  build();
  started();
  auto state = call("State");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["phase"], "ready");
  EXPECT_EQ(*state, setup::ToJson(service().Snapshot()));

  ASSERT_TRUE(call("SetLocale", {"ja"}));
  EXPECT_EQ(service().Snapshot().Locale, "ja");
  EXPECT_EQ(refusal("SetLocale", {"zh-hans"}), "invalid language");
  EXPECT_EQ(refusal("Start", {"reinstall", true}), "invalid operation");
  // With nothing running, Cancel still answers success.
  EXPECT_TRUE(call("Cancel").has_value());

  ASSERT_TRUE(call("Start", {"uninstall", false}));
  service().wait();
  EXPECT_FALSE(service().Snapshot().KeepData);
  ASSERT_TRUE(call("Refresh"));
  service().wait();
  EXPECT_EQ(service().Snapshot().Phase, "ready");
}

TEST_F(AppTest, WrongArgumentsAreRefusedWithWhatIsWrong) {
  build();
  started();
  struct Case {
    const char* op;
    Json args;
    const char* message;
  };
  for (const Case& c : {
           // Each case breaks one rule: the count of arguments, the type at one position, or the
           // arguments being an array at all. The message names the binding and, for a wrong type,
           // the parameter.
           Case{"Start", {"install"}, "Start takes 2 arguments, got 1"},
           Case{"Start", {1, true}, "Start: operation must be a string"},
           Case{"Start", {"install", "yes"}, "Start: keepData must be a boolean"},
           Case{"Start", {"install", true, 3}, "Start takes 2 arguments, got 3"},
           Case{"SetLocale", Json::array(), "SetLocale takes 1 argument, got 0"},
           Case{"SetLocale", {nullptr}, "SetLocale: locale must be a string"},
           Case{"State", {1}, "State takes 0 arguments, got 1"},
           Case{"Close", Json::object(), "Close: arguments must be an array"},
       }) {
    SCOPED_TRACE(std::string(c.op) + " " + c.args.dump());
    EXPECT_EQ(refusal(c.op, c.args), c.message);
  }
  // No refused call got as far as the service: the phase is unchanged and no further state was
  // sent.
  EXPECT_EQ(service().Snapshot().Phase, "ready");
  EXPECT_TRUE(ctx->log().size() == 1u);  // the refresh's state only
}

TEST_F(AppTest, CloseAsksTheShellToQuitOnceStarted) {
  build();
  // Before Startup there is no shell to ask, so Close answers success and does nothing.
  ASSERT_TRUE(call("Close"));
  EXPECT_TRUE(ctx->log().empty());
  started();
  ASSERT_TRUE(call("Close"));
  EXPECT_EQ(ctx->log().back(), "quit");
  EXPECT_EQ(closes(), (Log{"allowed"}));
}

TEST_F(AppTest, CloseDuringADownloadCancelsItAndGoesAhead) {
  // The server stalls package downloads after 1024 bytes, which keeps the operation in
  // "downloading" until the close arrives.
  server().setFaults({{"/packages/", api_server::FaultKind::StallAfter, 1024}});
  build();
  started();
  ASSERT_TRUE(call("Start", {"install", true}));
  ASSERT_TRUE(waitPhase("downloading"));
  ASSERT_TRUE(call("Close"));
  // Read without waiting: the quit and its before-close hook have run by the time Close returns.
  EXPECT_EQ(closes(), (Log{"allowed"}));
  // Returns because the close cancelled the stalled download.
  service().wait();
  EXPECT_EQ(service().Snapshot().Phase, "cancelled");
  EXPECT_TRUE(ctx->dialogs().empty());
  app.Shutdown(ctx);
}

TEST_F(AppTest, CloseWhileWindowsInstallerRunsIsRefusedWithTheDialog) {
  build();
  started();
  fake->hold("Install");
  ASSERT_TRUE(call("Start", {"install", true}));
  ASSERT_TRUE(fake->waitHeld("Install"));
  // The binding succeeds even when the close is refused, since it only asks the shell to quit. The
  // refusal shows up in the hook's answer and in the dialog.
  ASSERT_TRUE(call("Close"));
  // The dialog is shown from a thread of its own, so it may appear after Close has returned.
  ASSERT_TRUE(ctx->waitDialogs(1));
  EXPECT_EQ(closes(), (Log{"refused"}));
  auto d = ctx->dialogs().at(0);
  EXPECT_EQ(d.type, shell::DialogType::Info);
  EXPECT_EQ(d.title, "Vimo");
  EXPECT_EQ(d.message, "安装操作进行中 · Installation in progress");
  EXPECT_TRUE(d.buttons.empty());  // the one OK button
  EXPECT_EQ(service().Snapshot().Phase, "installing");
  app.Shutdown(ctx);  // refused too; the session goes on
  fake->release("Install");
  service().wait();
  EXPECT_EQ(service().Snapshot().Phase, "completed");
}

TEST_F(AppTest, RepeatedClosesShowOneRefusalAtATime) {
  build();
  started();
  fake->hold("Install");
  // Shared with the answer: the refusal's thread may still be answering after this body ends.
  auto gate = std::make_shared<std::mutex>();
  std::unique_lock held(*gate);
  ctx->answer = [gate](const shell::Dialog&) -> Result<std::string> {
    std::lock_guard wait(*gate);  // the user has not answered yet
    return std::string("OK");
  };
  ASSERT_TRUE(call("Start", {"install", true}));
  ASSERT_TRUE(fake->waitHeld("Install"));
  ASSERT_TRUE(call("Close"));
  // The fake lists a dialog before its answer comes, so this returns while the first refusal is
  // still open, held up by the gate.
  ASSERT_TRUE(ctx->waitDialogs(1));
  ASSERT_TRUE(call("Close"));
  // Both closes are refused; only the second dialog is left out, because the first has not been
  // answered.
  EXPECT_EQ(closes(), (Log{"refused", "refused"}));
  // Lets the dialog's thread finish; until then it blocks in the answer callback.
  held.unlock();
  fake->release("Install");
  service().wait();
  EXPECT_EQ(ctx->dialogs().size(), 1u);
}

TEST_F(AppTest, StopConfirmationAsksAndOnlyStopAndContinueAgrees) {
  build();
  started();
  const std::vector<std::string> programs{"Vimo Launcher.exe", "Vimo Helper.exe"};
  EXPECT_FALSE(app.ConfirmStop(programs));  // the first button answers
  auto d = ctx->dialogs().at(0);
  EXPECT_EQ(d.type, shell::DialogType::Question);
  EXPECT_EQ(d.title, "Vimo");
  EXPECT_EQ(d.message,
            "以下程序正在运行，是否停止并继续？\nStop these programs and continue?\n\nVimo Launcher.exe\nVimo Helper.exe");
  EXPECT_EQ(d.buttons, (Log{"取消 / Cancel", "停止并继续 / Stop and continue"}));
  EXPECT_EQ(d.defaultButton, "取消 / Cancel");

  struct Case {
    Result<std::string> answer;
    bool want;
  };
  // Only the exact label of the second button agrees. Another text, even "OK", or a dialog that
  // fails counts as no, so no program is stopped without a clear yes.
  for (const Case& c : {Case{std::string("停止并继续 / Stop and continue"), true}, Case{std::string("取消 / Cancel"), false},
                        Case{std::string("OK"), false}, Case{Fail("dialog failed"), false}}) {
    // Capturing by reference is enough here, as ConfirmStop returns its answer before the loop
    // moves on.
    ctx->answer = [&](const shell::Dialog&) { return c.answer; };
    EXPECT_EQ(app.ConfirmStop(programs), c.want);
  }
}

// Without a context nobody can be asked, so the answer is no and the call does not block.
TEST_F(AppTest, StopConfirmationBeforeStartupAnswersNo) {
  build();
  EXPECT_FALSE(app.ConfirmStop({"Vimo Launcher.exe"}));
  EXPECT_TRUE(ctx->dialogs().empty());
}

// Follows the question through the whole path: the service finds a running program, calls the
// ConfirmStop set in build(), and the App shows the dialog. No answer is set, so the fake picks
// the first button, which is Cancel, and the repair never reaches the platform.
TEST_F(AppTest, CancellingTheStopConfirmationCancelsTheOperation) {
  fake->setInstalled(At("1.0.0"));
  fake->setRunning({"Vimo Launcher.exe"});
  build();
  started();
  ASSERT_TRUE(call("Start", {"repair", true}));
  service().wait();
  auto dialogs = ctx->dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(dialogs[0].message.find("\n\nVimo Launcher.exe"), std::string::npos);
  EXPECT_EQ(service().Snapshot().Phase, "cancelled");
  EXPECT_FALSE(fake->called("Repair"));
}

}  // namespace
}  // namespace vimo::app::test
