// The poll(2) time-out that is left until a deadline, for waits bounded by one.
#pragma once

#include <chrono>

namespace vimo::test {

// Milliseconds until `deadline`; 0 once it has passed.
inline int PollMillisUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left > 0 ? int(left) : 0;
}

}  // namespace vimo::test
