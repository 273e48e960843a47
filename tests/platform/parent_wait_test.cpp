#include "platform/parent_wait.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/child_process.h"

namespace vimo::platform {
namespace {

using namespace std::chrono_literals;

// A pid that no process uses: a child that has been reaped.
std::uint32_t UnusedPid() {
  test::ChildProcess child(test::HelperImage(), {"wait"});
  child.closeInput();
  child.wait();
  return static_cast<std::uint32_t>(child.pid());
}

TEST(WaitParent, ReturnsWhenTheProcessExits) {
  test::ChildProcess child(test::HelperImage(), {"wait"});
  ASSERT_EQ(child.readLine(), "ready");
  auto waiting = std::async(std::launch::async, [&] { return WaitParent(Context::Background(), child.pid()); });
  child.closeInput();
  EXPECT_FALSE(waiting.get());
}

TEST(WaitParent, UnusedPidIsSuccess) {
  EXPECT_FALSE(WaitParent(Context::Background(), UnusedPid()));
  EXPECT_FALSE(WaitParent(Context::Background(), 0));
  EXPECT_FALSE(WaitParent(Context::Background(), 0xFFFFFFFFu));
}

TEST(WaitParent, DeadlineAndCancel) {
  test::ChildProcess child(test::HelperImage(), {"wait"});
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
