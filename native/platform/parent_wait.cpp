/*
 * Opens the process once, then alternates 100 ms waits with context checks.
 */
#include "platform/parent_wait.h"

#include "platform/os_errors.h"

namespace vimo::platform {

Error WaitParent(const Context& ctx, std::uint32_t pid, ProcessLayer& processes) {
  using namespace std::chrono_literals;
  auto process = processes.open(pid, ProcessLayer::Access::Wait);
  if (!process) return process.error().is(errors::NoProcess()) ? Error() : process.error();
  for (;;) {
    auto exited = (*process)->waitOrDone(ctx, 100ms);
    if (!exited) return exited.error();
    // Checked before the context, so an exit seen in the same round as a cancellation is success.
    if (*exited) return {};
    if (auto err = ctx.err()) return err;
  }
}

}  // namespace vimo::platform
