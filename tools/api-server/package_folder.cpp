/*
 * Scans a folder once, without descending, and keeps the best candidate seen so far. An entry
 * whose name gives no version, or which ResolveInside refuses, is passed over and does not fail
 * the scan.
 */
#include "tools/api-server/package_folder.h"

#include <system_error>

#include "tools/api-server/safe_path.h"

namespace vimo::api_server {

Result<std::optional<Package>> LatestPackage(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return Fail("packages folder " + folder.string() + ": " + ec.message());
  std::optional<Package> latest;
  for (; it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    auto version = VersionFromFileName(name);
    if (!version) continue;
    auto path = ResolveInside(folder, name);
    if (!path) continue;
    if (!latest || *version > latest->version || (*version == latest->version && name < latest->fileName))
      latest = Package{name, *path, *version};
  }
  // A failed increment also ends the loop, so only ec tells a scan cut short from a finished one.
  if (ec) return Fail("packages folder " + folder.string() + ": " + ec.message());
  return latest;
}

}  // namespace vimo::api_server
