// What a managed program looks like to the quiesce tests on each system: its file name, how the
// helper is started to close on the close request or to ignore it, and how its end is told.
#pragma once

#include <string>

namespace vimo::test {

// The file name of a program called `stem` on this system: "tool", or "tool.exe" on Windows.
std::string ProgramName(const std::string& stem);

// The helper's mode for a program that ends on the close request: it keeps the default
// SIGTERM action on Linux, and has a window that closes on WM_CLOSE on Windows.
extern const char* const kClosesOnRequest;
// The helper's mode for a program that gets the close request but only termination ends:
// SIGTERM ignored on Linux, a window that refuses WM_CLOSE on Windows.
extern const char* const kIgnoresRequest;

// Whether PipedChild::wait's result tells a program that ended on the close request.
bool ClosedOnRequest(int status);
// Whether it tells a program that was terminated.
bool Terminated(int status);

}  // namespace vimo::test
