#include <windows.h>

#include "app/process_start.h"
#include "base/program_arguments.h"

namespace vimo::app {

std::vector<std::string> ProcessStart(int argc, char** argv) {
  // No DLL from the download folder the installer was started in.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  return ProgramArguments(argc, argv);
}

}  // namespace vimo::app
