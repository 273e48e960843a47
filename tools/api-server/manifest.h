// The release manifest served at /config.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vimo::api_server {

struct Release {
  std::string version;   // "X.Y.Z"
  std::string fileName;  // as found in the packages folder
  std::string sha256;    // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
};

// {"latestRelease":{...}} with the download address under `origin` and one under each
// mirror prefix, or {"latestRelease":null} when there is no release.
std::string ManifestJson(const std::optional<Release>& release, const std::string& origin,
                         const std::vector<std::string>& mirrors);

}  // namespace vimo::api_server
