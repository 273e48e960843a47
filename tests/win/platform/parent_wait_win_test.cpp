#include "platform/parent_wait.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/child_process_win.h"

namespace vimo::platform {
namespace {

using namespace std::chrono_literals;

// The id of a child that has ended and whose handles are all closed.
std::uint32_t UnusedPid() {
  test::WinChild child(test::HelperImage(), {"wait"});
  child.closeInput();
  child.wait();
  return child.pid();
}

TEST(WinWaitParent, ReturnsWhenTheProcessExits) {
  test::WinChild child(test::HelperImage(), {"wait"});
  ASSERT_EQ(child.readLine(), "ready");
  auto waiting = std::async(std::launch::async, [&] { return WaitParent(Context::Background(), child.pid()); });
  child.closeInput();
  Error err = waiting.get();
  EXPECT_FALSE(err) << err.message();
}

TEST(WinWaitParent, UnusedPidIsSuccess) {
  for (std::uint32_t pid : {UnusedPid(), 0u, 0x7FFFFFFCu}) {
    Error err = WaitParent(Context::Background(), pid);
    EXPECT_FALSE(err) << pid << ": " << err.message();
  }
}

TEST(WinWaitParent, DeadlineAndCancelEndTheWait) {
  test::WinChild child(test::HelperImage(), {"wait"});
  ASSERT_EQ(child.readLine(), "ready");
  auto [timed, stop] = WithTimeout(Context::Background(), 50ms);
  EXPECT_EQ(WaitParent(timed, child.pid()).message(), "context deadline exceeded");

  auto [ctx, cancel] = WithCancel(Context::Background());
  auto waiting = std::async(std::launch::async, [&, c = ctx] { return WaitParent(c, child.pid()); });
  cancel();
  Error err = waiting.get();
  EXPECT_TRUE(err.is(errors::Canceled())) << err.message();
  EXPECT_TRUE(child.running());
}

}  // namespace
}  // namespace vimo::platform
