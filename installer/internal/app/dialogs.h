// The installer's own message boxes: the question before running launcher programs are
// stopped, the refusal to close while Windows Installer runs, and a plain error.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.h"

namespace vimo::app {

inline constexpr const char* kStopCancel = "取消 / Cancel";
inline constexpr const char* kStopContinue = "停止并继续 / Stop and continue";

// Asks whether the named running programs may be stopped; Cancel is the safe answer.
shell::Dialog StopConfirmation(const std::vector<std::string>& programs);
shell::Dialog CloseRefusal();
shell::Dialog ErrorDialog(const std::string& message);

}  // namespace vimo::app
