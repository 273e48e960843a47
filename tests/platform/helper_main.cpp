// Helper program for the platform tests: a stand-in for the launcher's programs, for a second
// installer process, and for the launcher's side of the maintenance event. Says "ready" (or a
// result) on its output, then waits as its mode says.
#include <string>
#include <vector>

#include "base/program_arguments.h"
#include "maintenance/signal.h"
#include "platform/helper_system.h"
#include "platform/lock.h"

using namespace vimo::test::helper;

int main(int argc, char** argv) {
  // Paths arrive in UTF-8 on Windows too, from the UTF-16 command line.
  const std::vector<std::string> args = vimo::ProgramArguments(argc, argv);
  const std::string mode = args.empty() ? "" : args[0];
  if (mode == "wait") {
    Say("ready");
    WaitForInputEnd();
    return 0;
  }
  if (mode == "lock" && args.size() > 1) {
    auto lock = vimo::platform::Lock(args[1]);
    Say(lock ? "locked" : "error: " + lock.error().message());
    WaitForInputEnd();
    if (lock) (*lock)->Close();
    return 0;
  }
  if (mode == "observe" && args.size() > 1) {
    auto set = vimo::maintenance::IsSignalled(args[1]);
    Say(!set ? "error: " + set.error().message() : *set ? "set" : "unset");
    return 0;
  }
  if (mode == "hold-event" && args.size() > 1) {
    auto held = vimo::maintenance::Signal(args[1]);
    Say(held ? "held" : "error: " + held.error().message());
    WaitForInputEnd();
    return 0;
  }
  if (auto code = RunSystemMode(args)) return *code;
  Say(std::string("usage: platform_helper wait|lock PATH|observe DATAROOT|hold-event DATAROOT|") + kSystemModes);
  return 2;
}
