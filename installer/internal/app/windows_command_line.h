// A Windows command line built from an argument list so that the usual argument splitting
// (CommandLineToArgvW, the C runtime) gives back exactly the same list.
#pragma once

#include <string>
#include <vector>

namespace vimo::app {

// One argument, quoted when it is empty or holds blanks, tabs, line breaks or quotes.
std::string QuoteWindowsArgument(const std::string& argument);

// The program (quoted the same way) followed by each argument, separated by blanks.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace vimo::app
