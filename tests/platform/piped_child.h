// A real child process for the platform tests, with pipes to its standard input and output,
// on both systems. Ended (killed or terminated) and its resources released with the fixture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vimo::test {

class PipedChild {
 public:
  PipedChild(const std::string& image, const std::vector<std::string>& args);
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  std::uint32_t pid() const;
  // One line of the child's output without its line end; empty at the end.
  std::string readLine();
  // Closes the child's input; the helper's waiting modes exit on it.
  void closeInput();
  // Waits for the child to end: the wait status on Linux (WIFEXITED and the like), the exit
  // code on Windows.
  int wait();
  // Whether the child has not ended (a zombie not yet reaped counts as ended).
  bool running() const;

 private:
  struct System;
  std::unique_ptr<System> system_;
};

// The helper program built beside the tests.
std::string HelperImage();
// Copies the helper to `path` (making its directories), executable.
void InstallHelper(const std::string& path);

// The maintenance event of `dataRoot` as another process sees it: "set", "unset" or "error: ...".
inline std::string ObserveFromAnotherProcess(const std::string& dataRoot) {
  PipedChild observer(HelperImage(), {"observe", dataRoot});
  return observer.readLine();
}

}  // namespace vimo::test
