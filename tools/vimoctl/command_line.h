// vimoctl's command line: a subcommand, then options ("--name VALUE" or "--name=VALUE")
// and positional arguments.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"

namespace vimo::ctl {

struct CommandLine {
  std::string command;
  std::map<std::string, std::string> values;  // options that take a value
  std::set<std::string> flags;                // options without one
  std::vector<std::string> positional;

  bool flag(const std::string& name) const { return flags.count(name) > 0; }
  std::optional<std::string> value(const std::string& name) const;
};

// `valued` names the options that take a value; `switches` those that take none.
Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args, const std::set<std::string>& valued,
                                     const std::set<std::string>& switches);

// A whole decimal number in 64 signed bits.
Result<long long> ParseInteger(const std::string& text);

}  // namespace vimo::ctl
