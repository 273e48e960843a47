// The per-user folders under LOCALAPPDATA that the installer, its guards and the launcher
// share: where the launcher is installed, the installer's cache and the launcher's data.
#pragma once

#include <string>
#include <string_view>

#include "platform/paths.h"

namespace vimo::platform {

// The cache folder's own name: the maintenance copy runs only from below a folder of it.
inline constexpr std::string_view kCacheFolderName = "VimoInstaller";

struct UserFolders {
  std::string localAppData;  // L, cleaned
  std::string installation;  // L\Programs\Vimo Launcher
  std::string cache;         // L\VimoInstaller
  std::string dataRoot;      // L\VimoLauncher
  std::string webview;       // L\VimoInstaller\webview
};

// The folders under `localAppData`, joined and cleaned in `paths`' style, so a trailing
// separator in the variable makes no difference. An empty `localAppData` gives relative names.
UserFolders UserFoldersUnder(std::string_view localAppData, const PathStyle& paths = PathStyle::Host());

}  // namespace vimo::platform
