// One progress value of a Windows Installer session, as the service publishes it, and the
// function that receives them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vimo::msi {

struct OperationProgress {
  std::int64_t Percent = 0;  // 0 to 99 while a session runs
  bool Known = false;        // the session's total is known, so Percent means something
  std::string Action;        // the Windows Installer action in progress

  bool operator==(const OperationProgress&) const = default;
};

using OperationProgressFunc = std::function<void(const OperationProgress&)>;

}  // namespace vimo::msi
