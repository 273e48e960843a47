// The first steps of the installer's process: the system's protections it asks for, and
// its arguments (all but the program name) as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace vimo::app {

// On Windows, DLLs load from the system directory only, and the arguments are read from
// the UTF-16 command line; on Linux, argv as given.
std::vector<std::string> ProcessStart(int argc, char** argv);

}  // namespace vimo::app
