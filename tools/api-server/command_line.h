// The api-server command line.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "tools/api-server/api_server.h"

namespace vimo::api_server {

struct CommandLine {
  ApiServerOptions options;
  bool help = false;
};

// `args` excludes the program name. Options take their value as the next argument or
// after "=".
Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

// The text of --help.
std::string Usage();

}  // namespace vimo::api_server
