/*
 * Tells by the signal in the wait status how a program ended: SIGTERM for the request, SIGKILL for
 * termination. A normal exit counts as neither.
 */
#include "platform/managed_program.h"

#include <signal.h>
#include <sys/wait.h>

namespace vimo::test {

std::string ProgramName(const std::string& stem) { return stem; }

const char* const kClosesOnRequest = "wait";
const char* const kIgnoresRequest = "ignore-term";

bool ClosedOnRequest(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM; }
bool Terminated(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

}  // namespace vimo::test
