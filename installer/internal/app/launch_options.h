// The installer's command line once parsed and checked, and the per-user directories
// worked out from LOCALAPPDATA.
#pragma once

#include <cstdint>
#include <string>

namespace vimo::app {

struct LaunchOptions {
  std::string mode = "auto";
  bool runtime = false;
  std::string uiURL;      // default: the first API origin + "/installer/"
  std::string configURL;  // default: the first API origin + "/config"
  std::uint32_t waitPID = 0;
};

struct Directories {
  std::string installation;  // L\Programs\Vimo Launcher
  std::string cache;         // L\VimoInstaller
  std::string dataRoot;      // L\VimoLauncher
  std::string webview;       // L\VimoInstaller\webview
};

}  // namespace vimo::app
