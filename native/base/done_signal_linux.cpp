/*
 * Turns a context's end into a readable eventfd by writing to it from an onDone hook.
 */
#include "base/done_signal_linux.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace vimo {

std::unique_ptr<DoneSignal> DoneSignal::For(const Context& ctx) {
  int fd = ::eventfd(0, EFD_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<DoneSignal> signal(new DoneSignal(fd));
  signal->hook_ = ctx.onDone([fd] {
    std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  });
  return signal;
}

DoneSignal::~DoneSignal() {
  // A late write could otherwise reach an unrelated descriptor that reuses the number.
  hook_.release();
  ::close(fd_);
}

}  // namespace vimo
