// The maintenance copy's start-up: builds the router's client, the page handler, the host
// platform, the service and the App, and runs the desktop shell until the application quits.
#pragma once

#include <string>
#include <vector>

#include "app/launch_options.h"
#include "app/startup_report.h"

namespace vimo::app {

// `arguments`: this start's arguments without the program name, handed to the running
// instance when there is one. Returns the exit status: 1 when the user declined to install the
// WebView2 runtime the window needs, 0 otherwise, failures included (they are reported).
int RunRuntime(const LaunchOptions& options, const Directories& directories,
                const std::vector<std::string>& arguments, const StartupReport& report);

}  // namespace vimo::app
