// The installer's option parser: one or two dashes, values after "=" or as the next
// argument, parsing ends at the first non-option or "--".
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "app/option_defaults.h"

namespace vimo::app {

// The options as read, before the entry checks mode and process id.
struct ParsedOptions {
  std::string mode = kDefaultMode;
  bool runtime = false;
  std::string uiURL;
  std::string configURL;
  std::uint64_t waitPID = 0;
  // The arguments without any --runtime option: what the maintenance copy receives after
  // its own leading "--runtime", so a received "--runtime=false" cannot undo it.
  std::vector<std::string> forwarded;
};

struct HelpRequest {};
struct ParseFailure {
  std::string message;
};

using ParseOutcome = std::variant<ParsedOptions, HelpRequest, ParseFailure>;

// `apiOrigin` gives the defaults of --ui-url and --config-url.
ParseOutcome ParseCommandLine(const std::vector<std::string>& arguments, const std::string& apiOrigin);

// Every option with its usage text and default; no trailing line break.
std::string UsageText(const std::string& apiOrigin);

}  // namespace vimo::app
