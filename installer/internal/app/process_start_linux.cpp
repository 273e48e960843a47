#include "app/process_start.h"

#include "app/maintenance_copy.h"

namespace vimo::app {

std::vector<std::string> ProcessStart(int argc, char** argv) {
  AdoptRunLock();
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace vimo::app
