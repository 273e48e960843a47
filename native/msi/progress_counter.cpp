#include "msi/progress_counter.h"

#include <algorithm>

#include "msi/layer.h"

namespace vimo::msi {

void progressCounter::message(std::int64_t kind, std::int64_t ticks, std::int64_t field3, std::int64_t field4) {
  if (ticks < 0) return;  // also the null integer
  if (kind == kProgressReset) {
    total = ticks;
    position = 0;
    actionTicks = 0;
    reverse = field3 == 1;
    script = field4 == 1;
    reset = true;
    if (reverse) position = total;
    return;
  }
  if (!reset) return;
  switch (kind) {
    case kProgressActionInfo:
      actionTicks = field3 == 1 ? ticks : 0;
      break;
    case kProgressReport:
      advance(ticks);
      break;
    case kProgressAddition:
      total += ticks;
      if (reverse) position += ticks;
      break;
    default:
      break;
  }
}

void progressCounter::advance(std::int64_t ticks) {
  position = reverse ? position - ticks : position + ticks;
  position = std::clamp<std::int64_t>(position, 0, std::max<std::int64_t>(total, 0));
}

std::int64_t progressCounter::percent() const {
  if (!known()) return 0;
  std::int64_t forward = reverse ? total - position : position;
  return std::min<std::int64_t>(forward * 100 / total, 99);
}

}  // namespace vimo::msi
