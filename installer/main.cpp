// VimoSetup: the installer's process entry, wiring the entry point to the host's seams.
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/maintenance_copy.h"
#include "app/process_start.h"
#include "app/runtime.h"
#include "app/startup_error.h"
#include "platform/environment.h"

namespace {

vimo::app::EntrySeams hostSeams() {
  vimo::app::EntrySeams seams;
  seams.environment = [](const std::string& name) { return vimo::platform::HostEnvironment().variable(name); };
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
  const auto arguments = vimo::app::ProcessStart(argc, argv);
  return vimo::app::Entry(arguments, hostSeams());
}
