// Client of the desktop shell's test-automation channel (VIMO_SHELL_AUTOMATION): one JSON
// request a line, one JSON answer a line. For end-to-end tests of the real window.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vimo::test {

class ShellAutomationClient {
 public:
  // Waits up to `wait` for the shell to listen on `path` (the path appears only once it
  // does), then connects.
  static Result<std::unique_ptr<ShellAutomationClient>> Connect(const std::string& path,
                                                                std::chrono::milliseconds wait);
  ~ShellAutomationClient();
  ShellAutomationClient(const ShellAutomationClient&) = delete;
  ShellAutomationClient& operator=(const ShellAutomationClient&) = delete;

  // The answer's "result"; its "error" as an error. Fails too when no answer comes within the
  // client's bound (`setWait`, 30 s by default).
  Result<nlohmann::json> request(const nlohmann::json& request);
  void setWait(std::chrono::milliseconds wait) { wait_ = wait; }
  // True once the shell has closed the channel (it ended or is ending).
  bool closedByShell() const { return closedByShell_; }

  // Runs `body` as the body of an async function in the page and returns what it returns.
  Result<nlohmann::json> eval(const std::string& body) { return request({{"eval", body}}); }
  // Waits until the shell reports `condition`: "domReady", "dialog", "visible", "minimised",
  // "unminimised", "refused" (a navigation was turned away).
  Error waitFor(const std::string& condition);
  Result<nlohmann::json> window() { return request({{"window", true}}); }
  Result<nlohmann::json> dialogs() { return request({{"dialogs", true}}); }
  Error answer(const std::string& button);
  Error escape();
  Error snapshot(const std::string& pngPath);
  Error close();

 private:
  explicit ShellAutomationClient(int fd) : fd_(fd) {}
  Error send(const std::string& line);
  Result<std::string> readLine();

  int fd_;
  std::string buffered_;
  bool closedByShell_ = false;
  std::chrono::milliseconds wait_ = std::chrono::seconds(30);
};

}  // namespace vimo::test
