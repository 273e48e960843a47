#include "base/program_arguments.h"

namespace vimo {

// Linux arguments are bytes, which the program takes as UTF-8.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace vimo
