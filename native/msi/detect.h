// Detection of the installed launcher through Windows Installer: the highest version among
// the products related by the launcher's upgrade code, and where it is installed.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/launcher_executable.h"
#include "msi/installation.h"
#include "msi/layer.h"

namespace vimo::msi {

inline constexpr const char* kUpgradeCode = "{6A1F3C90-4B7E-5D2A-9C81-07E4B2D5F3A6}";
inline constexpr const char* kLauncherComponentQuery =
    "SELECT `File`.`FileName`, `Component`.`ComponentId` FROM `File`, `Component` "
    "WHERE `File`.`Component_` = `Component`.`Component`";

// -1, 0 or 1 as the first version is lower, equal or higher.
using VersionCompare = std::function<int(const std::string&, const std::string&)>;

// The installation of highest version, or none when the launcher is not installed. Fails with
// "Windows Installer lookup at %d: %d" only when related products cannot be enumerated.
// `defaultDirectory` stands in for a product that reveals no directory.
Result<std::optional<Installation>> Detect(Layer& layer, const std::string& defaultDirectory,
                                           const VersionCompare& compare);

// A product property; "" when it cannot be read.
std::string productValue(Layer& layer, const std::string& productCode, const std::string& property);

// The directory holding the launcher executable as installed for the product, found through
// its cached package; "" when that fails anywhere.
std::string installationDirectory(Layer& layer, const std::string& productCode);

}  // namespace vimo::msi
