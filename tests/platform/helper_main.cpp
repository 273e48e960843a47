// Helper program for the platform tests: a stand-in for the launcher's programs and for a
// second installer process. Says "ready" (or a result) on its output, then waits for its
// input to close.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "maintenance/signal.h"
#include "platform/lock.h"

namespace {

void Say(const std::string& line) {
  std::string text = line + "\n";
  (void)!::write(1, text.data(), text.size());
}

void WaitForInputEnd() {
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "wait") {
    Say("ready");
    WaitForInputEnd();
    return 0;
  }
  if (mode == "ignore-term") {
    ::signal(SIGTERM, SIG_IGN);
    Say("ready");
    WaitForInputEnd();
    return 0;
  }
  if (mode == "lock" && argc > 2) {
    auto lock = vimo::platform::Lock(argv[2]);
    Say(lock ? "locked" : "error: " + lock.error().message());
    WaitForInputEnd();
    if (lock) (*lock)->Close();
    return 0;
  }
  if (mode == "observe" && argc > 2) {
    auto set = vimo::maintenance::IsSignalled(argv[2]);
    Say(!set ? "error: " + set.error().message() : *set ? "set" : "unset");
    return 0;
  }
  std::fprintf(stderr, "usage: platform_helper wait|ignore-term|lock PATH|observe DATAROOT\n");
  return 2;
}
