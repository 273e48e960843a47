// Stopping the launcher's programs, what only Windows shows: the close request reaches only
// programs with a window, and the process listing and handles tell this very process.
#include "platform/quiesce.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/quiesce_fixture.h"

namespace vimo::platform::quiesce_test {
namespace {

TEST_F(QuiesceTest, WindowsCloseOnRequestWindowlessProgramsAreTerminated) {
  auto& windowed = Start(tool, "window");
  auto& console = Start(cli, "console");
  auto& launcherProcess = Start(launcher, "window");
  auto& other = Start(bystander, "console");

  Error err = Run(Answer(true));
  EXPECT_FALSE(err) << err.message();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (std::vector<std::string>{"Vimo Launcher.exe", "tool.exe", "vimo-cli.exe"}));
  EXPECT_TRUE(test::ClosedOnRequest(windowed.wait()));  // the window's own exit, not termination
  EXPECT_TRUE(test::ClosedOnRequest(launcherProcess.wait()));
  EXPECT_TRUE(test::Terminated(console.wait()));
  EXPECT_EQ(recording.closeRequests[windowed.pid()], true);
  EXPECT_EQ(recording.closeRequests[console.pid()], false);
  EXPECT_TRUE(other.running());
  EXPECT_EQ(recording.seen, (std::vector<std::string>{"set", "set", "set"}));
  EXPECT_EQ(test::ObserveFromAnotherProcess(dataRoot), "unset");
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
}  // namespace vimo::platform::quiesce_test
