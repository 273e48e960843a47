// The client every network subcommand uses: a router over the built-in API origins, or over
// those given with --origins and --general-origin, trusting --ca-file besides the system store.
#pragma once

#include "routing/router.h"
#include "tools/vimoctl/command_line.h"

namespace vimo::ctl {

// Options that take a value, shared by every network subcommand.
inline const std::set<std::string> kNetworkOptions = {"ca-file", "origins", "general-origin"};

Result<routing::RoutedClient> NetworkClient(const CommandLine& cl);

}  // namespace vimo::ctl
