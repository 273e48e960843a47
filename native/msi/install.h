// Install, repair and uninstall of the launcher's package as silent per-user Windows
// Installer sessions. Each returns true when Windows must restart to finish.
#pragma once

#include <string>

#include "base/error.h"
#include "msi/layer.h"
#include "msi/progress.h"
#include "msi/session.h"

namespace vimo::msi {

// Installs or upgrades from `packagePath` into `directory`; with `repair`, reinstalls every file.
Result<bool> installMSI(Layer& layer, const std::string& packagePath, const std::string& directory,
                        const std::string& logPath, bool repair, OperationProgressFunc progress, SteadyClock now = SteadyNow);

// Removes the product with `productCode` ("invalid product code" unless 38 characters in braces).
Result<bool> Uninstall(Layer& layer, const std::string& productCode, const std::string& directory,
                       const std::string& logPath, OperationProgressFunc progress, SteadyClock now = SteadyNow);

}  // namespace vimo::msi
