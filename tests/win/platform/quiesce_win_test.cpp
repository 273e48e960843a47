#include "platform/quiesce.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <list>
#include <map>

#include "maintenance/signal.h"
#include "platform/piped_child.h"
#include "support/temp_dir.h"

namespace vimo::platform {
namespace {

using namespace std::chrono_literals;

// The host's processes, noting what each close request reached and whether the event was
// observable while programs were stopped.
struct RecordingProcesses : ProcessLayer {
  std::string dataRoot;
  std::map<std::uint32_t, bool> closeRequests;  // pid -> delivered
  std::vector<std::string> seen;

  struct Handle : ProcessHandle {
    std::unique_ptr<ProcessHandle> real;
    std::uint32_t pid;
    RecordingProcesses& owner;
    Handle(std::unique_ptr<ProcessHandle> r, std::uint32_t p, RecordingProcesses& o) : real(std::move(r)), pid(p), owner(o) {}
    Result<std::string> image() override { return real->image(); }
    Result<std::uint64_t> created() override { return real->created(); }
    Result<bool> wait(std::chrono::milliseconds t) override { return real->wait(t); }
    bool requestClose() override { return owner.closeRequests[pid] = real->requestClose(); }
    Error terminate() override { return real->terminate(); }
  };

  Result<std::vector<RunningProcess>> list() override { return HostProcessLayer().list(); }
  Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid, Access access) override {
    if (access == Access::Stop) seen.push_back(test::ObserveFromAnotherProcess(dataRoot));
    auto real = HostProcessLayer().open(pid, access);
    if (!real) return Fail(real.error());
    return std::make_unique<Handle>(std::move(*real), pid, *this);
  }
};

struct WinQuiesceTest : ::testing::Test {
  test::TempDir dir;
  std::string dataRoot = dir.file("VimoLauncher");
  std::string install = dir.file("Programs\\Vimo Launcher");
  std::string tool = dataRoot + "\\tools\\a\\tool.exe";
  std::string cli = dataRoot + "\\cli\\vimo-cli.exe";
  std::string launcher = install + "\\Vimo Launcher.exe";
  std::string bystander = install + "\\resources\\bridges\\nimbra.exe";
  std::list<test::PipedChild> children;
  RecordingProcesses recording;
  std::vector<std::vector<std::string>> asked;

  void SetUp() override {
    for (const auto& image : {tool, cli, launcher, bystander}) test::InstallHelper(image);
    recording.dataRoot = dataRoot;
  }

  test::PipedChild& Start(const std::string& image, const char* mode) {
    auto& child = children.emplace_back(image, std::vector<std::string>{mode});
    EXPECT_EQ(child.readLine(), "ready");
    return child;
  }

  Error Run(bool answer) {
    QuiesceLayers layers{recording, PathStyle::Windows(), QuiesceLayers::DefaultSignal(), {10s, 10s}};
    Confirm confirm = [this, answer](const std::vector<std::string>& names) {
      asked.push_back(names);
      return answer;
    };
    return Quiesce(Context::Background(), confirm, [this] { return Result<std::string>(install); }, dataRoot, layers);
  }
};

TEST_F(WinQuiesceTest, WindowsCloseOnRequestWindowlessProgramsAreTerminated) {
  auto& windowed = Start(tool, "window");
  auto& console = Start(cli, "console");
  auto& launcherProcess = Start(launcher, "window");
  auto& other = Start(bystander, "console");

  Error err = Run(true);
  EXPECT_FALSE(err) << err.message();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (std::vector<std::string>{"Vimo Launcher.exe", "tool.exe", "vimo-cli.exe"}));
  EXPECT_EQ(windowed.wait(), 7);  // the window's own exit on WM_CLOSE, not termination
  EXPECT_EQ(launcherProcess.wait(), 7);
  EXPECT_EQ(console.wait(), 0);
  EXPECT_EQ(recording.closeRequests[windowed.pid()], true);
  EXPECT_EQ(recording.closeRequests[console.pid()], false);
  EXPECT_TRUE(other.running());
  EXPECT_EQ(recording.seen, (std::vector<std::string>{"set", "set", "set"}));
  EXPECT_EQ(test::ObserveFromAnotherProcess(dataRoot), "unset");
}

TEST_F(WinQuiesceTest, RefusalStopsNothingAndSetsNoEvent) {
  auto& windowed = Start(tool, "window");
  Error err = Run(false);
  EXPECT_TRUE(err.is(vimo::errors::ContextCanceled())) << err.message();
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"tool.exe"}}));
  EXPECT_TRUE(windowed.running());
  EXPECT_TRUE(recording.seen.empty());
}

TEST_F(WinQuiesceTest, NoManagedProgramNeedsNoConfirmation) {
  Start(bystander, "console");
  EXPECT_FALSE(Run(false));
  EXPECT_TRUE(asked.empty());
}

TEST(WinProcesses, ListingSeesThisProcessAndOpenTellsItsIdentity) {
  auto all = HostProcessLayer().list();
  ASSERT_TRUE(all) << all.error().message();
  std::uint32_t self = GetCurrentProcessId();
  const RunningProcess* me = nullptr;
  for (const auto& p : *all)
    if (p.pid == self) me = &p;
  ASSERT_NE(me, nullptr);
  EXPECT_TRUE(PathStyle::Windows().isAbsolute(me->image)) << me->image;
  auto handle = HostProcessLayer().open(self, ProcessLayer::Access::Wait);
  ASSERT_TRUE(handle) << handle.error().message();
  auto stop = HostProcessLayer().open(self, ProcessLayer::Access::Stop);
  ASSERT_TRUE(stop) << stop.error().message();
  EXPECT_EQ((*stop)->image(), me->image);
  EXPECT_EQ((*stop)->created(), me->created);
  EXPECT_EQ((*handle)->wait(0ms), false);
}

}  // namespace
}  // namespace vimo::platform
