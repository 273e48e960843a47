// The process layer: listing, opening, asking to close, terminating and waiting. An open
// process stays the same process, so waits and signals never reach a reused id.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vimo::platform {

// One process seen by a listing. `created` is opaque: a FILETIME on Windows, the start time
// in clock ticks on Linux; with `image` it tells a reused id from the original process.
struct RunningProcess {
  std::uint32_t pid = 0;
  std::string image;
  std::uint64_t created = 0;
};

class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  virtual Result<std::string> image() = 0;
  virtual Result<std::uint64_t> created() = 0;
  // Waits up to `timeout` for the process to end; true when it has.
  virtual Result<bool> wait(std::chrono::milliseconds timeout) = 0;
  // As `wait`, and returns false as soon as `ctx` ends on a layer that can wake on it;
  // by default the caller sees the context only between waits.
  virtual Result<bool> waitOrDone(const Context& ctx, std::chrono::milliseconds timeout) {
    (void)ctx;
    return wait(timeout);
  }
  // Asks the program to close itself (WM_CLOSE to its windows; SIGTERM on Linux).
  // True when the request was delivered to something.
  virtual bool requestClose() = 0;
  virtual Error terminate() = 0;
};

class ProcessLayer {
 public:
  enum class Access { Wait, Stop };
  virtual ~ProcessLayer() = default;
  // Every process whose image and creation time can be read.
  virtual Result<std::vector<RunningProcess>> list() = 0;
  // errors::NoProcess() when no process has the id.
  virtual Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid, Access access) = 0;
};

ProcessLayer& HostProcessLayer();

}  // namespace vimo::platform
