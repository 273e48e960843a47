// A program run for a test (an HTTP/2 server, a proxy), with what it prints collected so a
// test can wait for it to report readiness. Ended when the fixture goes.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vimo::test {

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Blocks until the program has printed `text` (standard output or error); false when it
  // ended without doing so.
  bool waitForOutput(const std::string& text);
  // Ends the program and returns everything it printed.
  std::string stop();

 private:
  void collect(int fd);

  pid_t pid_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace vimo::test
