/*
 * Joins four paths onto one base directory without creating them; the webview folder lies inside
 * the cache, while the data root stands beside it.
 */
#include "app/directories.h"

#include "platform/paths.h"

namespace vimo::app {

Directories DirectoriesUnder(const std::string& localAppData) {
  const auto& paths = platform::PathStyle::Host();
  Directories d;
  d.installation = paths.join(paths.join(localAppData, "Programs"), "Vimo Launcher");
  d.cache = paths.join(localAppData, "VimoInstaller");
  d.dataRoot = paths.join(localAppData, "VimoLauncher");
  d.webview = paths.join(d.cache, "webview");
  return d;
}

}  // namespace vimo::app
