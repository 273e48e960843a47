// The ordered queue to the window's thread, driven by a plain consumer thread.
#include "shell/task_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <vector>

namespace vimo::shell {
namespace {

// A consumer that runs the queue whenever it is woken, as the GTK main loop does.
class Consumer {
 public:
  Consumer() : queue_([this] { wake(); }) {
    thread_ = std::thread([this] { loop(); });
  }
  ~Consumer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  TaskQueue& queue() { return queue_; }

 private:
  void wake() {
    {
      std::lock_guard lock(mu_);
      ++wakes_;
    }
    cv_.notify_all();
  }
  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || wakes_ > 0; });
      if (wakes_ == 0) return;
      wakes_ = 0;
      lock.unlock();
      queue_.runPending();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int wakes_ = 0;
  bool stop_ = false;
  TaskQueue queue_;
  std::thread thread_;
};

TEST(ShellTaskQueue, RunsEachProducersTasksInPostingOrder) {
  constexpr int kProducers = 4, kTasks = 2000;
  std::vector<std::vector<int>> seen(kProducers);  // written only on the consumer thread
  std::mutex doneMu;
  std::condition_variable doneCv;
  int remaining = kProducers * kTasks;
  {
    Consumer consumer;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
      producers.emplace_back([&, p] {
        for (int i = 0; i < kTasks; ++i)
          ASSERT_TRUE(consumer.queue().post([&, p, i] {
            seen[p].push_back(i);
            std::lock_guard lock(doneMu);
            if (--remaining == 0) doneCv.notify_all();
          }));
      });
    for (auto& t : producers) t.join();
    std::unique_lock lock(doneMu);
    doneCv.wait(lock, [&] { return remaining == 0; });
  }
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), std::size_t(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
  }
}

TEST(ShellTaskQueue, TasksPostedWhileRunningRunInTheSamePass) {
  int wakes = 0;
  TaskQueue queue([&] { ++wakes; });
  std::vector<int> order;
  queue.post([&] {
    order.push_back(1);
    queue.post([&] { order.push_back(3); });
  });
  queue.post([&] { order.push_back(2); });
  EXPECT_EQ(wakes, 1);
  queue.runPending();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // Idle again: the next post wakes the owner anew.
  queue.post([] {});
  EXPECT_EQ(wakes, 2);
}

TEST(ShellTaskQueue, ClosingDropsQueuedTasksAndRefusesLaterOnes) {
  TaskQueue queue([] {});
  auto token = std::make_shared<int>(0);
  bool ran = false;
  queue.post([&ran, token] { ran = true; });
  queue.close();
  EXPECT_TRUE(queue.closed());
  EXPECT_EQ(token.use_count(), 1) << "a dropped task is destroyed at once";
  EXPECT_FALSE(queue.post([&ran] { ran = true; }));
  queue.runPending();
  EXPECT_FALSE(ran);
}

TEST(ShellTaskQueue, CloseFromAnotherThreadWhileProducersPost) {
  Consumer consumer;
  std::atomic<int> refused{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p)
    producers.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        if (!consumer.queue().post([] {})) ++refused;
    });
  consumer.queue().close();
  for (auto& t : producers) t.join();
  EXPECT_FALSE(consumer.queue().post([] {}));
}

}  // namespace
}  // namespace vimo::shell
