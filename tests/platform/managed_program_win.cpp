#include "platform/managed_program.h"

#include "platform/helper_system.h"

namespace vimo::test {

std::string ProgramName(const std::string& stem) { return stem + ".exe"; }

const char* const kClosesOnRequest = "window";
const char* const kIgnoresRequest = "window-refusing-close";

bool ClosedOnRequest(int status) { return status == helper::kWindowClosedCode; }
bool Terminated(int status) { return status == 0; }

}  // namespace vimo::test
