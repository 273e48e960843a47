// A real child process for the Windows platform tests, with pipes to its standard input and
// output. Terminated and its handles closed when the fixture ends.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vimo::test {

class WinChild {
 public:
  WinChild(const std::string& image, const std::vector<std::string>& args);
  ~WinChild();
  WinChild(const WinChild&) = delete;
  WinChild& operator=(const WinChild&) = delete;

  std::uint32_t pid() const { return pid_; }
  // One line of the child's output without its line end; empty at the end.
  std::string readLine();
  // Closes the child's input; the helper's waiting modes exit on it.
  void closeInput();
  // Waits for the child to end; its exit code.
  unsigned long wait();
  bool running() const;

 private:
  HANDLE process_ = nullptr;
  HANDLE in_ = nullptr;
  HANDLE out_ = nullptr;
  std::uint32_t pid_ = 0;
};

// The helper program built beside the tests, and a copy of it at `path` (directories made).
std::string HelperImage();
void InstallHelper(const std::string& path);

}  // namespace vimo::test
