// The version a package carries in its file name, "<anything>-<major>.<minor>.<build>.msi".
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vimo::api_server {

struct PackageVersion {
  std::array<std::uint64_t, 3> parts{};

  // Part by part, as numbers: 1.10.0 is above 1.9.0.
  auto operator<=>(const PackageVersion&) const = default;
  std::string str() const;
};

// Nothing for names that do not follow the pattern.
std::optional<PackageVersion> VersionFromFileName(std::string_view name);

}  // namespace vimo::api_server
