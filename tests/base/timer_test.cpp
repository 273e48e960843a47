#include "base/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace vimo {
namespace {

using namespace std::chrono_literals;

TEST(Timer, FiresOnceAfterItsTime) {
  std::promise<void> fired;
  Timer timer(1ms, [&] { fired.set_value(); });
  fired.get_future().wait();
}

TEST(Timer, StoppedTimerNeverFires) {
  std::atomic<bool> fired = false;
  Timer timer(1h, [&] { fired = true; });
  timer.reset(1h);
  timer.stop();
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace vimo
