#include "platform/managed_program.h"

namespace vimo::test {
namespace {

// The helper's window exits with this code on WM_CLOSE; termination leaves 0.
constexpr int kWindowClosed = 7;

}  // namespace

std::string ProgramName(const std::string& stem) { return stem + ".exe"; }

const char* const kClosesOnRequest = "window";
const char* const kIgnoresRequest = "console";

bool ClosedOnRequest(int status) { return status == kWindowClosed; }
bool Terminated(int status) { return status == 0; }

}  // namespace vimo::test
