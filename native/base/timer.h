// A re-armable one-shot timer: runs a function on its own thread when it expires.
// Re-arming is a single atomic store, cheap enough to do on every read of a transfer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vimo {

class Timer {
 public:
  using Clock = std::chrono::steady_clock;

  Timer(Clock::duration after, std::function<void()> fire);
  ~Timer() { stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Moves the expiry to `after` from now. No effect once the timer has fired or stopped.
  void reset(Clock::duration after);
  // Disarms the timer and waits for its thread; the function never runs after this returns.
  void stop();

 private:
  void run();

  std::atomic<Clock::rep> expiry_;  // time_since_epoch count of the expiry
  std::function<void()> fire_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace vimo
