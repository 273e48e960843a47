#include "base/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>

namespace vimo {
namespace {

TEST(ThreadGroup, JoinWaitsForThreadsStartedByItsThreads) {
  std::atomic<int> ran = 0;
  ThreadGroup group;
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(group.start([&] {
      ++ran;
      group.start([&] { ++ran; });
    }));
  group.join();
  EXPECT_EQ(ran, 40);
  EXPECT_TRUE(group.start([&] { ++ran; }));  // join alone does not close
  group.join();
  EXPECT_EQ(ran, 41);
}

TEST(ThreadGroup, NothingStartsOnceClosed) {
  std::atomic<int> ran = 0;
  ThreadGroup group;
  group.closeAndJoin();
  EXPECT_FALSE(group.start([&] { ++ran; }));
  EXPECT_EQ(ran, 0);
}

TEST(ThreadGroup, ReleasesWhatAThreadHeldBeforeItCountsAsEnded) {
  ThreadGroup group;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  group.start([held = std::move(held)] {});
  group.join();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace vimo
