/*
 * Takes one process from raw arguments to its exit status, and serves both the first process and
 * the maintenance copy. Arguments are parsed and checked first, then the per-user folders are
 * named, and the runtime flag picks the branch: without it a copy is launched and this process
 * returns, with it the runtime runs here. Environment, reporting and both launches go through the
 * seams.
 */
#include "app/entry.h"

#include <variant>

#include "app/command_line.h"
#include "platform/user_folders.h"
#include "routing/router.h"
#include "setup/vocabulary.h"

namespace vimo::app {

int Entry(const std::vector<std::string>& arguments, const EntrySeams& seams) {
  const std::string apiOrigin = routing::Origins::BuiltIn().origins.front();
  const auto& report = seams.report;

  ParseOutcome outcome = ParseCommandLine(arguments, apiOrigin);
  if (std::holds_alternative<HelpRequest>(outcome)) {
    report.errorLine(UsageText(apiOrigin));
    return 0;
  }
  if (auto* failure = std::get_if<ParseFailure>(&outcome)) {
    report.errorLine(failure->message);
    report.errorLine(UsageText(apiOrigin));
    return 2;
  }
  const auto& parsed = std::get<ParsedOptions>(outcome);

  if (!setup::IsMode(parsed.mode)) {
    report.errorLine("invalid mode");
    return 0;
  }
  // The parser reads 64 bits but LaunchOptions holds 32, so this check keeps the cast below from
  // cutting the number.
  if (parsed.waitPID > UINT32_MAX) {
    report.errorLine("invalid process ID");
    return 0;
  }
  const std::string localAppData = seams.environment("LOCALAPPDATA");
  if (localAppData.empty()) {
    report.errorLine("LOCALAPPDATA unavailable");
    return 0;
  }
  const Directories directories = platform::UserFoldersUnder(localAppData);

  if (!parsed.runtime) {
    if (Error err = seams.launchRuntime(directories.cache, parsed.forwarded)) {
      report.errorLine(err.message());
      report.startupError(err);
    }
    return 0;
  }

  LaunchOptions options;
  options.mode = parsed.mode;
  options.runtime = true;
  options.uiURL = parsed.uiURL;
  options.configURL = parsed.configURL;
  options.waitPID = static_cast<std::uint32_t>(parsed.waitPID);
  return seams.runRuntime(options, directories, arguments, report);
}

}  // namespace vimo::app
