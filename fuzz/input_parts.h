// Splits a fuzz input into parts at NUL bytes, so that seeds for several-argument parsers
// stay readable text ("a\0b" is the two parts "a" and "b").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vimo::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline std::vector<std::string> SplitAtNul(std::string_view text) {
  std::vector<std::string> parts;
  for (;;) {
    auto nul = text.find('\0');
    parts.emplace_back(text.substr(0, nul));
    if (nul == std::string_view::npos) return parts;
    text.remove_prefix(nul + 1);
  }
}

// The text before the first NUL and the text after it (empty when there is none).
inline std::pair<std::string, std::string> SplitOnce(std::string_view text) {
  auto nul = text.find('\0');
  if (nul == std::string_view::npos) return {std::string(text), {}};
  return {std::string(text.substr(0, nul)), std::string(text.substr(nul + 1))};
}

}  // namespace vimo::fuzz
