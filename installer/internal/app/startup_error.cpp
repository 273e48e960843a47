/*
 * Builds the report from two callbacks; each line is flushed at once, so it is out before a
 * message box blocks.
 */
#include "app/startup_error.h"

#include <cstdio>

namespace vimo::app {

StartupReport HostStartupReport() {
  StartupReport report;
  report.errorLine = [](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  };
  report.startupError = ShowStartupError;
  return report;
}

}  // namespace vimo::app
