// Lets the waits inside responses (throttling, stalls) end as soon as the server stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vimo::api_server {

class StopSignal {
 public:
  void raise();
  // Waits until `deadline` unless the signal comes first; true when it was raised.
  bool waitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace vimo::api_server
