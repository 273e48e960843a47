/*
 * Starts from the built-in origins, replaces those the options name, and checks the list before
 * building the client.
 */
#include "tools/vimoctl/network_options.h"

namespace vimo::ctl {

Result<routing::RoutedClient> NetworkClient(const CommandLine& cl) {
  routing::Origins origins = routing::Origins::BuiltIn();
  if (auto list = cl.value("origins")) {
    origins.origins.clear();
    std::string rest = *list;
    // Each round cuts one item off the front, and the text after the last comma is added below.
    // "a,b," therefore gives three items, the last one empty, which the later loop refuses.
    for (size_t comma; (comma = rest.find(',')) != std::string::npos; rest.erase(0, comma + 1))
      origins.origins.push_back(rest.substr(0, comma));
    origins.origins.push_back(rest);
    if (origins.origins.size() != 3) return Fail("--origins takes three comma-separated origins");
  }
  if (auto general = cl.value("general-origin")) origins.general = *general;
  for (const auto& origin : origins.origins)
    if (origin.empty() || origin.back() == '/') return Fail("invalid origin \"" + origin + "\"");
  transfer::ClientOptions options{.extraCaFile = cl.value("ca-file").value_or("")};
  return routing::Client({}, origins, options);
}

}  // namespace vimo::ctl
