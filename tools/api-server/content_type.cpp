#include "tools/api-server/content_type.h"

#include <algorithm>
#include <cctype>

namespace vimo::api_server {

std::string ContentTypeFor(std::string_view fileName) {
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
  };
  auto dot = fileName.rfind('.');
  auto slash = fileName.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string extension(fileName.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& entry : kTypes)
      if (entry.extension == extension) return std::string(entry.type);
  }
  return "application/octet-stream";
}

}  // namespace vimo::api_server
