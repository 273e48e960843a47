// How the entry point reports start-up failures: a line on standard error and, for the
// failures a person must see, a message box captioned "Vimo".
#pragma once

#include "app/startup_report.h"
#include "base/error.h"

namespace vimo::app {

// Shows the error's message in a message box and returns once it is closed. On Linux
// without a display there is nothing to show it on, and the standard-error line stands alone.
void ShowStartupError(const Error& err);

// Lines to this process's standard error; the message box above.
StartupReport HostStartupReport();

}  // namespace vimo::app
