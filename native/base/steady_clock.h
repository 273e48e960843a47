// The clock handed to code whose measures of time tests script (rates, the spacing of progress
// reports); the program's own is the steady clock.
#pragma once

#include <chrono>
#include <functional>

namespace vimo {

using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyClock = std::function<SteadyTime()>;

inline SteadyTime SteadyNow() { return std::chrono::steady_clock::now(); }

}  // namespace vimo
