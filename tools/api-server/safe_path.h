// Request paths mapped onto a folder without ever leaving it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vimo::api_server {

// The regular file that `relative` (a decoded request path below the folder) names inside
// `root`, which must be canonical. Nothing when the file is missing or not regular, or when the
// path would lead outside `root`: "..", an absolute path, or a symbolic link pointing out.
std::optional<std::filesystem::path> ResolveInside(const std::filesystem::path& root, std::string_view relative);

}  // namespace vimo::api_server
