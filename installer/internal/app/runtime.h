// The maintenance copy's start-up: builds the router's client, the page handler, the host
// platform, the service and the App, and runs the desktop shell until the application quits.
#pragma once

#include "app/launch_options.h"
#include "app/startup_report.h"

namespace vimo::app {

void RunRuntime(const LaunchOptions& options, const Directories& directories, const StartupReport& report);

}  // namespace vimo::app
