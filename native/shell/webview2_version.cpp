#include "shell/webview2_version.h"

namespace vimo::webview2 {

std::string Version::toString() const {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += '.';
    out += std::to_string(parts[i]);
  }
  return out;
}

std::optional<Version> ParseVersion(std::string_view text) {
  Version v;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < v.parts.size(); ++i) {
    if (i != 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const std::size_t start = pos;
    std::uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
      // Checked at every digit, so a long run of digits cannot wrap the accumulator.
      if (value > UINT32_MAX) return std::nullopt;
      ++pos;
    }
    if (pos == start) return std::nullopt;
    v.parts[i] = static_cast<std::uint32_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return v;
}

}  // namespace vimo::webview2
