// The installer's entry point: reads and checks the command line, names the per-user
// directories, then starts the maintenance copy or, in the copy, the runtime.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/launch_options.h"
#include "app/startup_report.h"
#include "base/error.h"

namespace vimo::app {

struct EntrySeams {
  // The environment variable's value; empty when unset.
  std::function<std::string(const std::string& name)> environment;
  StartupReport report;
  // Copies the executable into the cache and starts the copy with "--runtime" + arguments;
  // Entry passes the received arguments without their --runtime options.
  std::function<Error(const std::string& cacheDirectory, const std::vector<std::string>& arguments)> launchRuntime;
  // Runs the window until the program ends; the exit status.
  std::function<int(const LaunchOptions&, const Directories&, const std::vector<std::string>& arguments,
                    const StartupReport&)>
      runRuntime;
};

// `arguments`: all but the program name. Returns the exit status: 2 when the option parser
// rejects the command line, the runtime's in the maintenance copy, 0 otherwise, failures included.
int Entry(const std::vector<std::string>& arguments, const EntrySeams& seams);

}  // namespace vimo::app
