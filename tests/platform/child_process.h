// A real child process for the platform tests, with pipes to its standard input and output.
// Killed and reaped when the fixture ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vimo::test {

class ChildProcess {
 public:
  ChildProcess(const std::string& image, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // One line of the child's output without its line feed; empty at the end.
  std::string readLine();
  // Closes the child's input; the helper's waiting modes exit on it.
  void closeInput();
  // Reaps the child; its wait status.
  int wait();
  // Whether the child has not ended (it may be a zombie not yet reaped: that counts as ended).
  bool running() const;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

// The helper program built beside the tests.
std::string HelperImage();
// Copies the helper to `path` (making its directories), executable.
void InstallHelper(const std::string& path);

}  // namespace vimo::test
