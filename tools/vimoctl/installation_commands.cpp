// vimoctl detect and healthy: the installed launcher as Windows Installer (here the stand-in
// under LOCALAPPDATA) reports it, and its health check.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "msi/detect.h"
#include "msi/healthy.h"
#include "msi/system_layer.h"
#include "platform/environment.h"
#include "platform/user_folders.h"
#include "setup/versions.h"
#include "tools/vimoctl/commands.h"

namespace vimo::ctl {

Error Detect(const Env&, const CommandLine& cl) {
  if (!cl.positional.empty()) return Error::New("usage: vimoctl detect");
  const std::string local = platform::HostEnvironment().variable("LOCALAPPDATA");
  if (local.empty()) return Error::New("LOCALAPPDATA is not set");
  auto layer = msi::NewSystemLayer(local);
  auto found = msi::Detect(*layer, platform::UserFoldersUnder(local).installation, setup::CompareVersions);
  if (!found) return found.error();
  // The product code stays out, as in the installer's own state.
  nlohmann::ordered_json out = nullptr;
  if (*found) out = {{"version", (*found)->Version}, {"directory", (*found)->Directory}};
  std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return {};
}

Error Healthy(const Env&, const CommandLine& cl) {
  if (cl.positional.size() != 1) return Error::New("usage: vimoctl healthy DIR");
  bool healthy = msi::Healthy(cl.positional[0]);
  std::printf("%s\n", healthy ? "true" : "false");
  return healthy ? Error() : Error::New("installation is not healthy");
}

}  // namespace vimo::ctl
