// Windows Installer sessions: runMSI runs one call silently with logging and turns the record
// handler's messages into progress values; sessions of one process run one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/steady_clock.h"
#include "msi/layer.h"
#include "msi/progress.h"
#include "msi/progress_counter.h"

namespace vimo::msi {

inline constexpr std::uint32_t kLogMode = 0x1FFF;          // fatal exit through verbose
inline constexpr std::uint32_t kLogFlushEachLine = 2;
inline constexpr int kUILevelNone = 2;
inline constexpr std::uint32_t kHandlerFilter = MessageBit(kMessageFatalExit) | MessageBit(kMessageError) |
                                                MessageBit(kMessageActionStart) | MessageBit(kMessageActionData) |
                                                MessageBit(kMessageProgress);
inline constexpr auto kEmitInterval = std::chrono::milliseconds(100);

// The state of one running session; every field but `layer` and `now` under `mu`.
struct msiSession {
  msiSession(Layer& l, OperationProgressFunc e, SteadyClock c) : layer(l), now(std::move(c)), emit(std::move(e)) {}

  Layer& layer;
  const SteadyClock now;
  std::mutex mu;
  progressCounter counter;
  OperationProgressFunc emit;
  OperationProgress last;
  SteadyTime lastEmit{};
  std::string errorText;
};

// The handler Windows Installer calls with each message while a session is current.
int msiRecordHandler(void* context, std::uint32_t message, Handle record);

// A record field's text; "" when it cannot be read.
std::string recordText(Layer& layer, Handle record, unsigned field);

// Runs `action`, one Windows Installer call, as a session logging to `logPath` and reporting
// through `progress` (called under the session's lock). True when Windows must restart.
Result<bool> runMSI(Layer& layer, const std::string& logPath, OperationProgressFunc progress,
                    const std::function<std::uint32_t()>& action, SteadyClock now = SteadyNow);

}  // namespace vimo::msi
