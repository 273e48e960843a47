// The wait for the launcher that started the installer to exit.
#pragma once

#include <cstdint>

#include "base/context.h"
#include "platform/processes.h"

namespace vimo::platform {

// Returns when process `pid` has exited (at once, when no process has the id), or with the
// context's error. The context is looked at every 100 ms; an exit ends the wait at once.
Error WaitParent(const Context& ctx, std::uint32_t pid, ProcessLayer& processes = HostProcessLayer());

}  // namespace vimo::platform
