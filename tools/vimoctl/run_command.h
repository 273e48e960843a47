// `vimoctl run`: drives the setup service headlessly, printing every published state as one
// JSON line, and ends with 0 (ready/completed), 1 (error) or 3 (cancelled).
#pragma once

#include <set>
#include <string>

#include "tools/vimoctl/commands.h"

namespace vimo::ctl {

inline const std::set<std::string> kRunOptions = {"config-url", "directory", "data-root", "mode", "wait-pid",
                                                   "operation",  "keep-data", "confirm",   "cancel-at"};
inline const std::set<std::string> kRunSwitches = {"ready", "fake-platform"};

// The process exit status; 2 for a usage error.
int Run(const Env& env, const CommandLine& cl);

}  // namespace vimo::ctl
