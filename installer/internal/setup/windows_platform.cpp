#include "setup/windows_platform.h"

#include <utility>

#include "msi/detect.h"
#include "msi/healthy.h"
#include "msi/install.h"
#include "msi/open.h"
#include "msi/system_layer.h"
#include "platform/cleanup.h"
#include "platform/lock.h"
#include "platform/parent_wait.h"
#include "platform/preflight.h"
#include "platform/quiesce.h"
#include "setup/versions.h"

namespace vimo::setup {

Windows::Windows(std::string defaultDirectory, std::string dataRoot, std::string cacheDirectory,
                 std::shared_ptr<msi::Layer> layer)
    : DefaultDirectory(std::move(defaultDirectory)),
      DataRoot(std::move(dataRoot)),
      CacheDirectory(std::move(cacheDirectory)),
      installer(std::move(layer)) {}

Error Windows::Cleanup(bool keepData) { return platform::Cleanup(keepData, DataRoot); }

Result<std::shared_ptr<const Installation>> Windows::Detect() {
  auto found = msi::Detect(*installer, DefaultDirectory, CompareVersions);
  if (!found) return std::unexpected(found.error());
  if (!*found) return nullptr;
  return std::make_shared<const Installation>(std::move(**found));
}

bool Windows::Healthy(const std::string& directory) { return msi::Healthy(directory); }

Result<bool> Windows::Install(const std::string& package, const std::string& directory, const std::string& log,
                              const OperationProgressFunc& progress) {
  return msi::installMSI(*installer, package, directory, log, false, progress);
}

Result<bool> Windows::Repair(const std::string& package, const std::string& directory, const std::string& log,
                             const OperationProgressFunc& progress) {
  return msi::installMSI(*installer, package, directory, log, true, progress);
}

Result<bool> Windows::Uninstall(const std::string& productCode, const std::string& directory,
                                const std::string& log, const OperationProgressFunc& progress) {
  return msi::Uninstall(*installer, productCode, directory, log, progress);
}

Result<std::unique_ptr<Closer>> Windows::Lock(const std::string& path) { return platform::Lock(path); }

Error Windows::Open(const std::string& directory) { return msi::Open(directory); }

Error Windows::Preflight(const std::string& directory, std::int64_t size) {
  return platform::Preflight(CacheDirectory, directory, size);
}

Error Windows::Quiesce(const Context& ctx, const ConfirmFunc& confirm) {
  auto installDirectory = [this]() -> Result<std::string> {
    auto found = Detect();
    if (!found) return std::unexpected(found.error());
    return *found ? (*found)->Directory : DefaultDirectory;
  };
  return platform::Quiesce(ctx, confirm, installDirectory, DataRoot);
}

Error Windows::WaitParent(const Context& ctx, std::uint32_t pid) { return platform::WaitParent(ctx, pid); }

std::shared_ptr<Windows> NewWindows(const platform::UserFolders& folders) {
  return std::make_shared<Windows>(folders.installation, folders.dataRoot, folders.cache,
                                   std::shared_ptr<msi::Layer>(msi::NewSystemLayer(folders.localAppData)));
}

std::shared_ptr<Windows> NewWindows(const std::string& localAppData) {
  return NewWindows(platform::UserFoldersUnder(localAppData));
}

}  // namespace vimo::setup
