#include "platform/user_folders.h"

namespace vimo::platform {

UserFolders UserFoldersUnder(std::string_view localAppData, const PathStyle& paths) {
  UserFolders f;
  f.localAppData = localAppData.empty() ? std::string() : paths.clean(localAppData);
  f.installation = paths.join(paths.join(localAppData, "Programs"), "Vimo Launcher");
  f.cache = paths.join(localAppData, kCacheFolderName);
  f.dataRoot = paths.join(localAppData, "VimoLauncher");
  f.webview = paths.join(f.cache, "webview");
  return f;
}

}  // namespace vimo::platform
