#include "base/timer.h"

namespace vimo {

Timer::Timer(Clock::duration after, std::function<void()> fire)
    : expiry_((Clock::now() + after).time_since_epoch().count()), fire_(std::move(fire)) {
  thread_ = std::thread([this] { run(); });
}

void Timer::reset(Clock::duration after) {
  expiry_.store((Clock::now() + after).time_since_epoch().count(), std::memory_order_relaxed);
}

void Timer::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Timer::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    // Sleep to the expiry as last seen; a reset while asleep only moves it later,
    // so waking early and looking again is enough.
    Clock::time_point when{Clock::duration(expiry_.load(std::memory_order_relaxed))};
    if (stopped_) return;
    if (Clock::now() >= when) break;
    cv_.wait_until(lock, when, [&] { return stopped_; });
  }
  lock.unlock();
  fire_();
}

}  // namespace vimo
