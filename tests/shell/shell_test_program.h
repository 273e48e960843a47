// The program the window tests run on the real shell, on every backend: a page handler with
// pages that exercise the local origin, bindings that reach every AppContext service, and
// hooks that log what happened. Linux runs it as shell_test_app; Windows in the test's process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace vimo::test {

// What happened in the program, for the tests to read back through the Log binding.
class ProgramLog {
 public:
  void add(const std::string& entry);
  nlohmann::json all();
  // Blocks until `entry` is logged or `wait` passes.
  bool await(const std::string& entry, std::chrono::seconds wait);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> entries_;
};

struct TestProgram {
  ProgramLog log;
  std::mutex mu;
  std::condition_variable cv;
  shell::AppContextPtr ctx;
  bool refuseClose = false;
  std::string pageGate;  // a named pipe the start page waits on, when a test made it
  // Requests that wait for others, by group: how many have arrived (see the handler's /together).
  std::map<std::string, int> arrived;
  bool quickDone = false;

  shell::AppContextPtr context() {
    std::lock_guard lock(mu);
    return ctx;
  }
};

// The program's options; `work` is its working folder (the web view's data and the
// shutdown marker live there).
shell::Options TestProgramOptions(TestProgram& program, const std::string& work);

// The start page: a drag strip with a close button that does not drag, and a heading.
extern const char* const kTestStartPage;

}  // namespace vimo::test
