// A child process for tests: started from an argument list, waited for with a bound, and
// ended with the test (SIGTERM, then SIGKILL) however the test ends. What it prints can be
// collected, for a test to wait until a server it runs says it is ready.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace vimo::test {

struct ChildOptions {
  std::vector<std::string> argv;             // argv[0] is looked up in PATH
  std::map<std::string, std::string> env;    // added to (or replacing in) this process's environment
  int keepFd = -1;                           // a descriptor the child inherits under the same number
  bool quiet = false;                        // stdout and stderr to /dev/null
  bool collectOutput = false;                // stdout and stderr collected (instead of quiet)
};

class ChildProcess {
 public:
  static Result<std::unique_ptr<ChildProcess>> Start(const ChildOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status (128 + signal when killed by one) once the child ends; fails when `wait` passes first.
  Result<int> wait(std::chrono::milliseconds wait);
  // Whether the child has ended, without waiting.
  bool exited();
  // SIGTERM, then SIGKILL if it is still there after `grace`; reaps it, and with collectOutput
  // reads its output to the end.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  // With collectOutput: blocks until the output holds `text`; false when the child closed its
  // output without printing it.
  bool waitForOutput(const std::string& text);
  // With collectOutput: everything printed so far (all of it once stopped).
  std::string output();

 private:
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  void collect(int fd);

  pid_t pid_;
  int pidfd_;
  int status_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;
  bool outputEnded_ = false;
  std::thread reader_;  // with collectOutput; joined by stop
};

}  // namespace vimo::test
