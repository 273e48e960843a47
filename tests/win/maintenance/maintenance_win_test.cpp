#include <windows.h>

#include <gtest/gtest.h>

#include "base/utf16_win.h"
#include "maintenance/event_name.h"
#include "maintenance/signal.h"
#include "support/temp_dir.h"

namespace vimo::maintenance {
namespace {

struct WinMaintenanceEvent : ::testing::Test {
  test::TempDir dir;
  std::string dataRoot = dir.file("VimoLauncher");
};

// The event is the system's named event, open to the launcher by its name.
TEST_F(WinMaintenanceEvent, AnEventOfTheSystemByItsName) {
  auto held = Signal(dataRoot);
  ASSERT_TRUE(held) << held.error().message();
  HANDLE raw = OpenEventW(SYNCHRONIZE, FALSE, Utf8ToWide(eventName(dataRoot)).c_str());
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(WaitForSingleObject(raw, 0), WAIT_OBJECT_0);
  CloseHandle(raw);
  EXPECT_FALSE((*held)->Close());
}

TEST_F(WinMaintenanceEvent, UnusableName) {
  auto held = HostNamedEvents().hold(std::string("Local\\a\0b", 9));
  EXPECT_FALSE(held);
  auto set = HostNamedEvents().isSet(std::string("Local\\a\0b", 9));
  EXPECT_FALSE(set);
}

}  // namespace
}  // namespace vimo::maintenance
