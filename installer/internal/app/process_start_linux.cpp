/*
 * Calls AdoptRunLock before anything else, then returns what ProgramArguments makes of argv.
 */
#include "app/process_start.h"

#include "app/maintenance_copy.h"
#include "base/program_arguments.h"

namespace vimo::app {

std::vector<std::string> ProcessStart(int argc, char** argv) {
  AdoptRunLock();
  return ProgramArguments(argc, argv);
}

}  // namespace vimo::app
