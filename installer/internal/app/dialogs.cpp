/*
 * Builds the description of each message box as a plain value, in Chinese and English where the
 * wording is fixed here; showing it is left to the caller.
 */
#include "app/dialogs.h"

namespace vimo::app {

shell::Dialog StopConfirmation(const std::vector<std::string>& programs) {
  std::string message = "以下程序正在运行，是否停止并继续？\nStop these programs and continue?\n\n";
  // A line break goes before each name but the first.
  for (size_t i = 0; i < programs.size(); ++i) message += (i ? "\n" : "") + programs[i];
  return {shell::DialogType::Question, "Vimo", std::move(message), {kStopCancel, kStopContinue}, kStopCancel};
}

shell::Dialog CloseRefusal() {
  return {shell::DialogType::Info, "Vimo", "安装操作进行中 · Installation in progress", {}, ""};
}

shell::Dialog ErrorDialog(const std::string& message) {
  return {shell::DialogType::Error, "Vimo", message, {}, ""};
}

}  // namespace vimo::app
