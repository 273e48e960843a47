/*
 * Sorts arguments into a command, options and positionals in one pass, and parses whole numbers
 * strictly.
 */
#include "tools/vimoctl/command_line.h"

#include <cerrno>
#include <cstdlib>

namespace vimo::ctl {

std::optional<std::string> CommandLine::value(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args, const std::set<std::string>& valued,
                                     const std::set<std::string>& switches) {
  CommandLine out;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only the first "--" is swallowed; after it even "--json" is positional. A single dash, as in
    // "-x", never starts an option.
    if (optionsEnded || !arg.starts_with("--") || arg == "--") {
      if (arg == "--" && !optionsEnded) {
        optionsEnded = true;
        continue;
      }
      if (out.command.empty()) out.command = arg;
      else out.positional.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    // Stays unset for "--name" but holds an empty string for "--name=", which counts as a value.
    std::optional<std::string> inlineValue;
    if (auto eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    if (switches.count(name)) {
      if (inlineValue) return Fail("option --" + name + " takes no value");
      out.flags.insert(name);
    } else if (valued.count(name)) {
      if (!inlineValue) {
        if (i + 1 >= args.size()) return Fail("option --" + name + " needs a value");
        // The next argument is taken as it stands, so "--size --json" gives size the value
        // "--json". A repeated option keeps its last value.
        inlineValue = args[++i];
      }
      out.values[name] = *inlineValue;
    } else {
      return Fail("unknown option --" + name);
    }
  }
  return out;
}

Result<long long> ParseInteger(const std::string& text) {
  if (text.empty()) return Fail("invalid number \"\"");
  // strtoll reports overflow only through errno and does not reset it on success, so an older
  // error would otherwise look like this one's.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return Fail("invalid number \"" + text + "\"");
  return v;
}

}  // namespace vimo::ctl
