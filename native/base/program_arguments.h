// The process's arguments as UTF-8. On Windows they come from the UTF-16 command line, since
// a narrow `main`'s argv holds them in the ANSI code page.
#pragma once

#include <string>
#include <vector>

namespace vimo {

// All arguments but the program name; on Linux, argv as given.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace vimo
