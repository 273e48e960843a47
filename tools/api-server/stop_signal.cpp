/*
 * Latches a flag under a mutex and wakes every waiter; nothing lowers it, so later waits return at
 * once.
 */
#include "tools/api-server/stop_signal.h"

namespace vimo::api_server {

void StopSignal::raise() {
  {
    std::lock_guard lock(mutex_);
    raised_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return cv_.wait_until(lock, deadline, [&] { return raised_; });
}

}  // namespace vimo::api_server
