// Turns Ctrl-C and SIGTERM into a context cancellation, so a download stops cleanly
// and keeps its partial file.
#pragma once

#include "base/context.h"

namespace vimo::ctl {

// Call before any other thread starts: it blocks the signals and waits for them on a thread of its own.
void CancelOnInterrupt(CancelFunc cancel);

}  // namespace vimo::ctl
