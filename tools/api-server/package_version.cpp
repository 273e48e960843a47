/*
 * Reads three dotted numbers from the end of a file name, and writes them back as text.
 */
#include "tools/api-server/package_version.h"

#include <algorithm>
#include <charconv>

namespace vimo::api_server {
namespace {

std::optional<std::uint64_t> ParsePart(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit and reports overflow in ec, so "1a",
  // "+1" and 2^64 all give nothing.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string PackageVersion::str() const {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::optional<PackageVersion> VersionFromFileName(std::string_view name) {
  constexpr std::string_view kSuffix = ".msi";
  if (!name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  auto dash = name.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(dash + 1);

  PackageVersion version;
  for (std::size_t i = 0; i < version.parts.size(); ++i) {
    auto dot = i + 1 < version.parts.size() ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto part = ParsePart(rest.substr(0, dot));
    if (!part) return std::nullopt;
    version.parts[i] = *part;
    // After the last part dot equals rest.size(), so dot + 1 would run past the end without the
    // min.
    rest.remove_prefix(std::min(dot + 1, rest.size()));
  }
  return version;
}

}  // namespace vimo::api_server
