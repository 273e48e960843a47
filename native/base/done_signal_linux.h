// A descriptor that becomes readable when a context ends, for waits in poll(2) that a cancel
// must end.
#pragma once

#include <memory>

#include "base/context.h"

namespace vimo {

class DoneSignal {
 public:
  // None when no eventfd can be made; errno then says why.
  static std::unique_ptr<DoneSignal> For(const Context& ctx);
  ~DoneSignal();
  DoneSignal(const DoneSignal&) = delete;
  DoneSignal& operator=(const DoneSignal&) = delete;

  // Readable (POLLIN) once the context has ended.
  int fd() const { return fd_; }

 private:
  explicit DoneSignal(int fd) : fd_(fd) {}
  int fd_;
  DoneHook hook_;  // released before the descriptor closes, and waits for a running hook
};

}  // namespace vimo
