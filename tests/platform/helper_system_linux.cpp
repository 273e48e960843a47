/*
 * Plays a process that outlives SIGTERM: it ignores the signal, reports ready and then exits with
 * 0 when its standard input ends.
 */
#include "platform/helper_system.h"

#include <signal.h>
#include <unistd.h>

namespace vimo::test::helper {

void Say(const std::string& line) {
  std::string text = line + "\n";
  (void)!::write(1, text.data(), text.size());
}

void WaitForInputEnd() {
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

const char* const kSystemModes = "ignore-term";

std::optional<int> RunSystemMode(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "ignore-term") return std::nullopt;
  // A program that ignores the polite request to end.
  ::signal(SIGTERM, SIG_IGN);
  // Said after the signal is ignored, so a parent that has read this line can send SIGTERM at
  // once.
  Say("ready");
  WaitForInputEnd();
  return 0;
}

}  // namespace vimo::test::helper
