#include "tools/api-server/safe_path.h"

#include <algorithm>
#include <system_error>

namespace vimo::api_server {
namespace {

bool HasUnsafeSegment(std::string_view relative) {
  // Backslashes and NULs have no business in a request path and mean other things to other
  // layers, so they are refused outright rather than interpreted.
  if (relative.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return true;
  while (!relative.empty()) {
    auto slash = relative.find('/');
    if (relative.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return false;
}

bool IsWithin(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

}  // namespace

std::optional<std::filesystem::path> ResolveInside(const std::filesystem::path& root, std::string_view relative) {
  if (relative.empty() || relative.front() == '/' || HasUnsafeSegment(relative)) return std::nullopt;
  std::error_code ec;
  // The canonical form resolves every link, so a link pointing out shows as a path outside.
  auto resolved = std::filesystem::canonical(root / relative, ec);
  if (ec || !IsWithin(root, resolved)) return std::nullopt;
  if (!std::filesystem::is_regular_file(resolved, ec)) return std::nullopt;
  return resolved;
}

}  // namespace vimo::api_server
