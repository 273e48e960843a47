#include "platform/managed_program.h"

#include "platform/helper_system.h"

namespace vimo::test {

std::string ProgramName(const std::string& stem) { return stem + ".exe"; }

const char* const kClosesOnRequest = "window";
const char* const kIgnoresRequest = "window-refusing-close";

bool ClosedOnRequest(int status) { return status == helper::kWindowClosedCode; }
// TerminateProcess is given 0; the helper modes that ignore a close request never end with 0
// by themselves, so 0 tells the termination apart.
bool Terminated(int status) { return status == 0; }

}  // namespace vimo::test
