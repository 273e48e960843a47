#include "platform/quiesce.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <list>

#include "maintenance/signal.h"
#include "platform/piped_child.h"
#include "platform/os_errors.h"
#include "support/temp_dir.h"

namespace vimo::platform {
namespace {

using namespace std::chrono_literals;

// The host's processes, noting at every stop whether the event is observable meanwhile.
struct ObservingProcesses : ProcessLayer {
  std::string dataRoot;
  std::vector<std::string> seen;
  Result<std::vector<RunningProcess>> list() override { return HostProcessLayer().list(); }
  Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid, Access access) override {
    if (access == Access::Stop) seen.push_back(test::ObserveFromAnotherProcess(dataRoot));
    return HostProcessLayer().open(pid, access);
  }
};

struct QuiesceTest : ::testing::Test {
  test::TempDir dir;
  std::string dataRoot, install, tool, cli, launcher;
  std::list<test::PipedChild> children;
  ObservingProcesses observing;
  int signals = 0;
  std::vector<std::vector<std::string>> asked;

  void SetUp() override {
    dataRoot = dir.file("VimoLauncher");
    install = dir.file("Programs/Vimo Launcher");
    tool = dataRoot + "/tools/a/tool";
    cli = dataRoot + "/cli/vimo-cli";
    launcher = install + "/Vimo Launcher.exe";
    for (const auto& image : {tool, cli, launcher, install + "/resources/helper", dir.file("elsewhere/Vimo Launcher.exe")})
      test::InstallHelper(image);
    observing.dataRoot = dataRoot;
  }

  test::PipedChild& Start(const std::string& image, const char* mode = "wait") {
    auto& child = children.emplace_back(image, std::vector<std::string>{mode});
    EXPECT_EQ(child.readLine(), "ready");
    return child;
  }

  // A long close wait ends as soon as the program exits; a short one keeps the test of a
  // program that ignores the request fast.
  QuiesceLayers Layers(std::chrono::milliseconds closeWait = 10s) {
    QuiesceLayers layers{observing, PathStyle::Posix(), {}, {closeWait, 10s}};
    layers.signal = [this](const std::string& root) {
      ++signals;
      return maintenance::Signal(root);
    };
    return layers;
  }

  Confirm Answer(bool yes) {
    return [this, yes](const std::vector<std::string>& names) {
      asked.push_back(names);
      return yes;
    };
  }

  Error Run(const Confirm& confirm, std::chrono::milliseconds closeWait = 10s) {
    return Quiesce(Context::Background(), confirm, [this] { return Result<std::string>(install); }, dataRoot,
                   Layers(closeWait));
  }
};

TEST(ManagedImage, Rules) {
  const struct {
    const PathStyle& paths;
    const char* image;
    bool managed;
  } cases[] = {
      {PathStyle::Windows(), "C:\\Programs\\Vimo Launcher\\Vimo Launcher.exe", true},
      {PathStyle::Windows(), "c:\\programs\\vimo launcher\\VIMO LAUNCHER.EXE", true},
      {PathStyle::Windows(), "C:\\Programs\\Vimo Launcher\\resources\\bridges\\nimbra.exe", false},
      {PathStyle::Windows(), "C:\\Elsewhere\\Vimo Launcher.exe", false},
      {PathStyle::Windows(), "C:\\Data\\tools\\x\\y\\tool.exe", true},
      {PathStyle::Windows(), "C:\\data\\CLI\\vimo.exe", true},
      {PathStyle::Windows(), "C:\\Data\\tools", false},
      {PathStyle::Windows(), "C:\\Data\\toolsX\\tool.exe", false},
      {PathStyle::Windows(), "C:\\Data\\tools\\..\\other.exe", false},
      {PathStyle::Windows(), "C:\\Data\\other.exe", false},
      {PathStyle::Posix(), "/Programs/Vimo Launcher/Vimo Launcher.exe", true},
      {PathStyle::Posix(), "/data/tools/t", true},
  };
  for (const auto& c : cases) {
    bool windows = &c.paths == &PathStyle::Windows();
    EXPECT_EQ(managedImage(c.paths, c.image, windows ? "C:\\Programs\\Vimo Launcher" : "/Programs/Vimo Launcher",
                           windows ? "C:\\Data" : "/Data"),
              c.managed)
        << c.image;
  }
  EXPECT_FALSE(managedImage(PathStyle::Posix(), "/x/tools/t", "", ""));
}

TEST_F(QuiesceTest, NoManagedProgramNeedsNoConfirmation) {
  Start(install + "/resources/helper");
  Start(dir.file("elsewhere/Vimo Launcher.exe"));
  EXPECT_FALSE(Run(Answer(false)));
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(signals, 0);
}

TEST_F(QuiesceTest, RefusalStopsNothing) {
  Start(tool);
  Start(tool);
  Start(launcher);
  Error err = Run(Answer(false));
  EXPECT_TRUE(err.is(vimo::errors::ContextCanceled())) << err.message();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (std::vector<std::string>{"Vimo Launcher.exe", "tool"}));
  for (auto& c : children) EXPECT_TRUE(c.running());
  EXPECT_EQ(signals, 0);
  EXPECT_TRUE(Run(nullptr).is(vimo::errors::ContextCanceled()));
}

// An update replaces the file under a running launcher, or removes it: it is still the launcher.
TEST_F(QuiesceTest, ALauncherWhoseFileWasReplacedOrRemovedIsStillAsked) {
  for (bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    auto& running = Start(launcher);
    std::filesystem::remove(launcher);
    if (replaced) test::InstallHelper(launcher);
    asked.clear();
    Error err = Run(Answer(false));
    EXPECT_TRUE(err.is(vimo::errors::ContextCanceled())) << err.message();
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"Vimo Launcher.exe"}}));
    EXPECT_TRUE(running.running());
    running.closeInput();
    running.wait();
    children.clear();
    if (!replaced) test::InstallHelper(launcher);
  }
}

TEST_F(QuiesceTest, AProgramThatClosesIsNotKilled) {
  auto& polite = Start(tool);
  auto& launcherProcess = Start(launcher);
  auto& bystander = Start(install + "/resources/helper");
  EXPECT_FALSE(Run(Answer(true)));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (std::vector<std::string>{"Vimo Launcher.exe", "tool"}));
  for (auto* child : {&polite, &launcherProcess}) {
    int status = child->wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  }
  EXPECT_TRUE(bystander.running());
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(observing.seen, (std::vector<std::string>{"set", "set"}));
  EXPECT_EQ(test::ObserveFromAnotherProcess(dataRoot), "unset");
}

TEST_F(QuiesceTest, AProgramThatIgnoresTheRequestIsKilledAfterTheCloseWait) {
  auto& stubborn = Start(cli, "ignore-term");
  EXPECT_FALSE(Run(Answer(true), 20ms));
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"vimo-cli"}}));
  int status = stubborn.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(observing.seen, (std::vector<std::string>{"set"}));
}

TEST_F(QuiesceTest, ReusedPidIsLeftAlone) {
  auto& child = Start(tool);
  auto listed = observing.list();
  ASSERT_TRUE(listed);
  RunningProcess self;
  for (auto& p : *listed)
    if (p.pid == static_cast<std::uint32_t>(child.pid())) self = p;
  ASSERT_EQ(self.image, tool);

  for (RunningProcess other : {RunningProcess{self.pid, dataRoot + "/tools/b/other", self.created},
                               RunningProcess{self.pid, self.image, self.created + 1}}) {
    EXPECT_FALSE(stopProcess(observing, PathStyle::Posix(), other, {20ms, 10s}));
    EXPECT_TRUE(child.running());
  }
  EXPECT_FALSE(stopProcess(observing, PathStyle::Posix(), self, {20ms, 10s}));
  EXPECT_FALSE(child.running());
  // Stopping it again, exited and then gone, is success.
  EXPECT_FALSE(stopProcess(observing, PathStyle::Posix(), self, {20ms, 10s}));
  child.wait();
  EXPECT_FALSE(stopProcess(observing, PathStyle::Posix(), self, {20ms, 10s}));
}

TEST_F(QuiesceTest, RestartedProgramsGiveUpAfterThreePasses) {
  Start(tool);
  auto list = [&] { return platform::processes(HostProcessLayer(), PathStyle::Posix(), install, dataRoot); };
  auto stop = [&](const RunningProcess& p) {
    Error err = stopProcess(HostProcessLayer(), PathStyle::Posix(), p, {20ms, 10s});
    Start(tool);  // the launcher starts its tool again
    return err;
  };
  Error err = quiesce(Context::Background(), list, stop, Answer(true));
  EXPECT_EQ(err.message(), "programs restarted; close them and retry");
  EXPECT_EQ(asked.size(), 3u);
}

TEST_F(QuiesceTest, SignalFailureIsReturnedAndNothingStopped) {
  auto& child = Start(tool);
  auto layers = Layers();
  layers.signal = [](const std::string&) -> Result<std::unique_ptr<Closer>> { return Fail("event refused"); };
  Error err = Quiesce(Context::Background(), Answer(true), [&] { return Result<std::string>(install); }, dataRoot, layers);
  EXPECT_EQ(err.message(), "event refused");
  EXPECT_TRUE(child.running());
}

TEST_F(QuiesceTest, DetectionErrorAndCancellation) {
  Start(tool);
  Error err = Quiesce(Context::Background(), Answer(true), [] { return Result<std::string>(Fail("detect failed")); },
                      dataRoot, Layers());
  EXPECT_EQ(err.message(), "detect failed");
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(Quiesce(ctx, Answer(true), [&] { return Result<std::string>(install); }, dataRoot, Layers())
                  .is(vimo::errors::ContextCanceled()));
  EXPECT_TRUE(asked.empty());
}

// Decisions that real processes cannot be made to show: no close request delivered, and a
// program that survives termination.
struct ScriptedHandle : ProcessHandle {
  bool deliver = false;
  std::vector<std::chrono::milliseconds>* waits;
  bool* terminated;
  Result<std::string> image() override { return std::string("/d/tools/t"); }
  Result<std::uint64_t> created() override { return 7; }
  Result<bool> wait(std::chrono::milliseconds t) override {
    waits->push_back(t);
    return false;
  }
  bool requestClose() override { return deliver; }
  Error terminate() override {
    *terminated = true;
    return {};
  }
};

TEST(StopProcess, CloseThenTerminateDecisions) {
  for (bool deliver : {false, true}) {
    struct Layer : ProcessLayer {
      ScriptedHandle proto;
      Result<std::vector<RunningProcess>> list() override { return std::vector<RunningProcess>{}; }
      Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t, Access) override {
        return std::make_unique<ScriptedHandle>(proto);
      }
    } layer;
    std::vector<std::chrono::milliseconds> waits;
    bool terminated = false;
    layer.proto.deliver = deliver;
    layer.proto.waits = &waits;
    layer.proto.terminated = &terminated;
    Error err = stopProcess(layer, PathStyle::Posix(), {5, "/d/tools/t", 7}, {});
    EXPECT_EQ(err.message(), "program did not exit: t");
    EXPECT_TRUE(terminated);
    auto expected = deliver ? std::vector<std::chrono::milliseconds>{0ms, 5000ms, 10000ms}
                            : std::vector<std::chrono::milliseconds>{0ms, 10000ms};
    EXPECT_EQ(waits, expected);
  }
}

TEST(StopProcess, OpenFailureOtherThanGoneIsWrapped) {
  struct Layer : ProcessLayer {
    Result<std::vector<RunningProcess>> list() override { return std::vector<RunningProcess>{}; }
    Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t, Access) override {
      return Fail(Error::Wrap("open process 5", errors::AccessDenied()));
    }
  } layer;
  Error err = stopProcess(layer, PathStyle::Posix(), {5, "/d/tools/t", 7}, {});
  EXPECT_EQ(err.message(), "stop t: open process 5: access denied");
}

}  // namespace
}  // namespace vimo::platform
