// The host platform of the installer: each operation forwards to the Windows Installer layer
// (msi.dll, or the stand-in on Linux) or to the host platform's own algorithms.
#pragma once

#include <memory>
#include <string>

#include "msi/layer.h"
#include "platform/user_folders.h"
#include "setup/platform.h"

namespace vimo::setup {

// Holds no state between calls beyond its settings, so operations may run from any task.
struct Windows : Platform {
  Windows(std::string defaultDirectory, std::string dataRoot, std::string cacheDirectory,
          std::shared_ptr<msi::Layer> layer);

  std::string DefaultDirectory;  // installation directory when none is detected or revealed
  std::string DataRoot;          // the launcher's per-user data: programs, maintenance event, cleanup
  std::string CacheDirectory;    // the installer's cache; empty: the one under LOCALAPPDATA
  std::shared_ptr<msi::Layer> installer;  // the Windows Installer layer

  Error Cleanup(bool keepData) override;
  Result<std::shared_ptr<const Installation>> Detect() override;
  bool Healthy(const std::string& directory) override;
  Result<bool> Install(const std::string& package, const std::string& directory, const std::string& log,
                       const OperationProgressFunc& progress) override;
  Result<std::unique_ptr<Closer>> Lock(const std::string& path) override;
  Error Open(const std::string& directory) override;
  Error Preflight(const std::string& directory, std::int64_t size) override;
  Error Quiesce(const Context& ctx, const ConfirmFunc& confirm) override;
  Result<bool> Repair(const std::string& package, const std::string& directory, const std::string& log,
                      const OperationProgressFunc& progress) override;
  Result<bool> Uninstall(const std::string& productCode, const std::string& directory, const std::string& log,
                         const OperationProgressFunc& progress) override;
  Error WaitParent(const Context& ctx, std::uint32_t pid) override;
};

// The platform over a user's folders, with this build's Windows Installer layer.
std::shared_ptr<Windows> NewWindows(const platform::UserFolders& folders);
// The platform of a user whose LOCALAPPDATA is `localAppData`.
std::shared_ptr<Windows> NewWindows(const std::string& localAppData);

}  // namespace vimo::setup
