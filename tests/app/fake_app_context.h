// A stand-in for the running shell's context: records every request in order and answers
// dialogs as a test scripts them (by default with the first button).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace vimo::app::test {

class FakeAppContext : public shell::AppContext {
 public:
  // One entry per request: "emit <phase>", "quit", "show", "unminimise", "minimise",
  // "dialog <title>".
  std::vector<std::string> log() const;
  std::vector<shell::Dialog> dialogs() const;
  std::vector<shell::PageValue> events() const;
  // Blocks until `count` dialogs have been shown; false when they do not come within 30 s.
  bool waitDialogs(size_t count) const;

  // Runs inside quit, after it is recorded: the shell's before-close hook, as the shell would.
  std::function<void()> onQuit;
  // The answer to every dialog; empty: the first button ("OK" when there are none).
  std::function<Result<std::string>(const shell::Dialog&)> answer;

  void emit(const std::string& event, const shell::PageValue& argument) override;
  void quit() override;
  void show() override { record("show"); }
  void unminimise() override { record("unminimise"); }
  void minimise() override { record("minimise"); }
  Result<std::string> messageDialog(const shell::Dialog& dialog) override;

 private:
  void record(std::string entry);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> log_;
  std::vector<shell::Dialog> dialogs_;
  std::vector<shell::PageValue> events_;
};

}  // namespace vimo::app::test
