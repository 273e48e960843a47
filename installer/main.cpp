// VimoSetup: the installer's process entry, wiring the entry point to the host's seams.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/maintenance_copy.h"
#include "app/runtime.h"
#include "app/startup_error.h"

namespace {

vimo::app::EntrySeams hostSeams() {
  vimo::app::EntrySeams seams;
  seams.environment = [](const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
  };
  seams.report = vimo::app::HostStartupReport();
  seams.launchRuntime = [](const std::string& cache, const std::vector<std::string>& arguments) {
    auto layer = vimo::app::HostMaintenanceLayer();
    return vimo::app::LaunchRuntime(*layer, cache, arguments);
  };
  seams.runRuntime = vimo::app::RunRuntime;
  return seams;
}

}  // namespace

int main(int argc, char** argv) {
  vimo::app::AdoptRunLock();
  return vimo::app::Entry(std::vector<std::string>(argv + 1, argv + argc), hostSeams());
}
