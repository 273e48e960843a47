#include <gtest/gtest.h>

#include "base/lower_case.h"
#include "maintenance/event_name.h"
#include "maintenance/signal.h"
#include "platform/piped_child.h"
#include "support/temp_dir.h"

namespace vimo::maintenance {
namespace {

TEST(EventName, DigestOfTheCleanedLowerCasedRoot) {
  EXPECT_EQ(eventName("abc"), "Local\\VimoMaintenance-ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(eventName("ABC", platform::PathStyle::Windows()), eventName("abc"));
  const auto& w = platform::PathStyle::Windows();
  EXPECT_EQ(eventName("C:\\Users\\U\\AppData\\Local\\VimoLauncher", w),
            eventName("c:\\users\\u\\appdata\\local\\vimolauncher\\", w));
  EXPECT_EQ(eventName("C:/Users/U/AppData/Local/x/../VimoLauncher", w),
            eventName("c:\\users\\u\\appdata\\local\\vimolauncher", w));
  EXPECT_NE(eventName("C:\\Users\\U\\AppData\\Local\\VimoLauncher", w), eventName("C:\\Users\\V\\AppData\\Local\\VimoLauncher", w));
  EXPECT_EQ(eventName("/home/u/VimoLauncher/"), eventName("/HOME/u/vimolauncher"));
  // Beyond ASCII too, as the launcher lower-cases its own data root.
  EXPECT_EQ(eventName("C:\\Users\\ÉMILE\\AppData\\Local\\VimoLauncher", w),
            eventName("c:\\users\\émile\\appdata\\local\\vimolauncher", w));
}

struct MaintenanceEvent : ::testing::Test {
  test::TempDir dir;
  std::string root = dir.file("VimoLauncher");
};

TEST_F(MaintenanceEvent, SetWhileAnyHolderHoldsItSeenByAnotherProcess) {
  EXPECT_EQ(test::ObserveFromAnotherProcess(root), "unset");
  auto launcher = Signal(root);  // the launcher holds it first
  ASSERT_TRUE(launcher) << launcher.error().message();
  auto installer = Signal(root + "/");  // the same event, joined
  ASSERT_TRUE(installer) << installer.error().message();
  EXPECT_EQ(test::ObserveFromAnotherProcess(root), "set");
  EXPECT_EQ(test::ObserveFromAnotherProcess(LowerCase(root)), "set");  // the data root's other spelling
  EXPECT_FALSE((*installer)->Close());
  EXPECT_FALSE((*installer)->Close());  // a second close does nothing
  EXPECT_EQ(test::ObserveFromAnotherProcess(root), "set");
  EXPECT_EQ(test::ObserveFromAnotherProcess(dir.file("other")), "unset");
  EXPECT_FALSE((*launcher)->Close());
  EXPECT_EQ(test::ObserveFromAnotherProcess(root), "unset");
  EXPECT_EQ(IsSignalled(root).value(), false);

  auto again = Signal(root);
  ASSERT_TRUE(again);
  EXPECT_EQ(IsSignalled(root).value(), true);
}

TEST_F(MaintenanceEvent, JoinsTheLaunchersEventAndLeavesItToTheLauncher) {
  test::PipedChild launcher(test::HelperImage(), {"hold-event", root});
  ASSERT_EQ(launcher.readLine(), "held");
  auto held = Signal(root);
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_FALSE((*held)->Close());
  EXPECT_EQ(test::ObserveFromAnotherProcess(root), "set");
  launcher.closeInput();
  launcher.wait();
  EXPECT_EQ(test::ObserveFromAnotherProcess(root), "unset");
}

}  // namespace
}  // namespace vimo::maintenance
