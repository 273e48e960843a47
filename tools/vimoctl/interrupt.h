// Turns Ctrl-C and SIGTERM into a context cancellation, so a download stops cleanly
// and keeps its partial file.
#pragma once

#include <memory>

#include "base/context.h"

namespace vimo::ctl {

// Watches for the interrupt while it lives; its destructor stops the watch and waits for it.
class InterruptWatch {
 public:
  // Create before any other thread starts: it blocks the signals for every later thread.
  explicit InterruptWatch(CancelFunc cancel);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vimo::ctl
