// What the platform helper program does in its own way on each system: its output and input,
// and the modes only one system has.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vimo::test::helper {

// Writes `line` and a line feed to standard output at once.
void Say(const std::string& line);
// Returns once standard input is closed.
void WaitForInputEnd();
// Runs `args[0]` when it is a mode of this system only: its exit code; nullopt otherwise.
std::optional<int> RunSystemMode(const std::vector<std::string>& args);
// The usage of those modes.
extern const char* const kSystemModes;

// The exit code of the Windows helper's window closed on request, apart from
// TerminateProcess's 0.
inline constexpr int kWindowClosedCode = 7;

}  // namespace vimo::test::helper
