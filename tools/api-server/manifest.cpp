#include "tools/api-server/manifest.h"

#include <nlohmann/json.hpp>

namespace vimo::api_server {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// File names may hold spaces or other characters that are not allowed in a URL path.
std::string EncodePathSegment(const std::string& segment) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string PackageUrl(const std::string& prefix, const std::string& fileName) {
  return prefix + "/packages/" + EncodePathSegment(fileName);
}

}  // namespace

std::string ManifestJson(const std::optional<Release>& release, const std::string& origin,
                         const std::vector<std::string>& mirrors) {
  nlohmann::ordered_json doc;
  if (!release) {
    doc["latestRelease"] = nullptr;
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  auto mirrorUrls = nlohmann::ordered_json::array();
  for (const auto& mirror : mirrors) mirrorUrls.push_back(PackageUrl(mirror, release->fileName));
  doc["latestRelease"] = {
      {"version", release->version},
      {"downloadUrl", PackageUrl(origin, release->fileName)},
      {"sha256", release->sha256},
      {"size", release->size},
      {"mirrors", std::move(mirrorUrls)},
  };
  // File names and mirror origins are not necessarily UTF-8.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vimo::api_server
