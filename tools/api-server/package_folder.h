// The release packages in a folder: the .msi files whose names carry a version.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "tools/api-server/package_version.h"

namespace vimo::api_server {

struct Package {
  std::string fileName;
  std::filesystem::path path;
  PackageVersion version;
};

// The package with the highest version in `folder` (canonical); among equal versions the
// first name in byte order, so the choice does not depend on directory order. Only files
// that /packages/ would serve count. Nothing when no file fits.
Result<std::optional<Package>> LatestPackage(const std::filesystem::path& folder);

}  // namespace vimo::api_server
