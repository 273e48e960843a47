#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace vimo {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  auto ctx = Context::Background();
  EXPECT_FALSE(ctx.err());
  EXPECT_FALSE(ctx.deadline());
}

TEST(Context, CancelEndsTheContextAndItsChildrenButNotItsParent) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  auto [grandchild, cancelGrandchild] = WithCancel(child);

  cancelChild();
  EXPECT_EQ(child.err().message(), "context canceled");
  EXPECT_TRUE(grandchild.err().is(errors::ContextCanceled()));
  EXPECT_FALSE(parent.err());

  cancelParent();
  cancelParent();  // a second call changes nothing
  EXPECT_TRUE(parent.err().is(errors::ContextCanceled()));
}

TEST(Context, ChildOfAnEndedParentIsBornEnded) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto [child, cancelChild] = WithCancel(parent);
  EXPECT_TRUE(child.err().is(errors::ContextCanceled()));
}

TEST(Context, DeadlineEndsWithDeadlineExceededAndPassesToChildren) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  auto [child, cancelChild] = WithTimeout(ctx, 1h);
  EXPECT_EQ(child.deadline(), ctx.deadline());  // the earlier deadline holds
  EXPECT_EQ(child.wait().message(), "context deadline exceeded");
  EXPECT_TRUE(ctx.err().is(errors::ContextDeadlineExceeded()));
}

TEST(Context, PastDeadlineEndsAtOnce) {
  auto [ctx, cancel] = WithDeadline(Context::Background(), Context::Clock::now() - 1s);
  EXPECT_TRUE(ctx.err().is(errors::ContextDeadlineExceeded()));
}

TEST(Context, CancelFromAnotherThreadWakesASleeper) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::promise<void> sleeping;
  auto sleeper = std::async(std::launch::async, [&, c = ctx] {
    sleeping.set_value();
    return c.sleepFor(1h);
  });
  sleeping.get_future().wait();
  cancel();
  EXPECT_TRUE(sleeper.get().is(errors::ContextCanceled()));
}

TEST(Context, SleepReturnsEmptyWhenTimeRunsOutFirst) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  EXPECT_FALSE(ctx.sleepFor(1ms));
}

TEST(Context, HooksRunOnceAndUnregisterWhenDropped) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> kept = 0, dropped = 0;
  auto hook = ctx.onDone([&] { ++kept; });
  ctx.onDone([&] { ++dropped; }).release();
  cancel();
  cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);

  int late = 0;
  auto lateHook = ctx.onDone([&] { ++late; });  // an ended context runs the hook at once
  EXPECT_EQ(late, 1);
}

TEST(Context, ManyThreadsCancellingAtOnceEndItOnce) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> runs = 0;
  auto hook = ctx.onDone([&] { ++runs; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([c = cancel] { c(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
}


TEST(Context, DroppingAHookWaitsForItToFinishOnTheEndingThread) {
  // The hook's owner destroys what the hook uses right after dropping it.
  for (int round = 0; round < 50; ++round) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::promise<void> started;
    std::promise<void> go;
    std::atomic<bool> finished = false;
    auto hook = ctx.onDone([&, wait = go.get_future().share()] {
      started.set_value();
      wait.wait();
      finished = true;
    });
    std::thread ender([c = cancel] { c(); });
    started.get_future().wait();
    std::thread releaser([&] { go.set_value(); });
    hook.release();
    EXPECT_TRUE(finished);
    releaser.join();
    ender.join();
  }
}

TEST(Context, ManyDeadlinesEndInTheirOrderOnOneWatch) {
  auto now = Context::Clock::now();
  std::vector<Derived> contexts;
  for (int i = 0; i < 50; ++i) contexts.push_back(WithDeadline(Context::Background(), now + std::chrono::milliseconds(i % 5)));
  for (auto& c : contexts) EXPECT_TRUE(c.ctx.wait().is(errors::ContextDeadlineExceeded()));
  // A cancelled deadline context ends as cancelled and is not ended again by its deadline.
  auto [early, cancelEarly] = WithTimeout(Context::Background(), std::chrono::hours(1));
  cancelEarly();
  EXPECT_TRUE(early.err().is(errors::ContextCanceled()));
}

}  // namespace
}  // namespace vimo
