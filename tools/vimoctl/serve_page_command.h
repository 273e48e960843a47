// `vimoctl serve-page`: the setup page handler, built as the installer builds it, on a plain
// loopback HTTP listener until SIGINT or SIGTERM.
#pragma once

#include <set>
#include <string>

#include "tools/vimoctl/commands.h"

namespace vimo::ctl {

inline const std::set<std::string> kServePageOptions = {"ui-url", "listen"};

Error ServePage(const Env& env, const CommandLine& cl);

}  // namespace vimo::ctl
