#include <windows.h>

#include <gtest/gtest.h>

#include "base/lower_case.h"
#include "base/utf16_win.h"
#include "maintenance/event_name.h"
#include "maintenance/signal.h"
#include "platform/child_process_win.h"
#include "support/temp_dir.h"

namespace vimo::maintenance {
namespace {

std::string ObserveFromAnotherProcess(const std::string& dataRoot) {
  test::WinChild observer(test::HelperImage(), {"observe", dataRoot});
  return observer.readLine();
}

struct WinMaintenanceEvent : ::testing::Test {
  test::TempDir dir;
  std::string dataRoot = dir.file("VimoLauncher");
};

TEST_F(WinMaintenanceEvent, SetWhileHeldAndSeenByAnotherProcess) {
  EXPECT_EQ(ObserveFromAnotherProcess(dataRoot), "unset");
  auto held = Signal(dataRoot);
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_EQ(ObserveFromAnotherProcess(dataRoot), "set");
  // The same event under the data root's other spelling, and through the system by name.
  EXPECT_EQ(ObserveFromAnotherProcess(LowerCase(dataRoot) + "\\"), "set");
  HANDLE raw = OpenEventW(SYNCHRONIZE, FALSE, Utf8ToWide(eventName(dataRoot)).c_str());
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(WaitForSingleObject(raw, 0), WAIT_OBJECT_0);
  CloseHandle(raw);

  EXPECT_FALSE((*held)->Close());
  EXPECT_FALSE((*held)->Close());
  EXPECT_EQ(ObserveFromAnotherProcess(dataRoot), "unset");
}

TEST_F(WinMaintenanceEvent, JoinsTheLaunchersEventAndLeavesItToTheLauncher) {
  test::WinChild launcher(test::HelperImage(), {"hold-event", dataRoot});
  ASSERT_EQ(launcher.readLine(), "held");
  auto held = Signal(dataRoot);
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_FALSE((*held)->Close());
  EXPECT_EQ(ObserveFromAnotherProcess(dataRoot), "set");
  launcher.closeInput();
  launcher.wait();
  EXPECT_EQ(ObserveFromAnotherProcess(dataRoot), "unset");
}

TEST_F(WinMaintenanceEvent, UnusableName) {
  auto held = HostNamedEvents().hold(std::string("Local\\a\0b", 9));
  EXPECT_FALSE(held);
  auto set = HostNamedEvents().isSet(std::string("Local\\a\0b", 9));
  EXPECT_FALSE(set);
}

}  // namespace
}  // namespace vimo::maintenance
