#include "tools/api-server/byte_range.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace vimo::api_server {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only; a value too large for 64 bits saturates, which keeps its meaning here
// (a start beyond any file, an end clamped to the last byte).
std::optional<std::uint64_t> ParseDigits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

bool StartsWithUnit(std::string_view s) {
  constexpr std::string_view kUnit = "bytes=";
  if (s.size() < kUnit.size()) return false;
  return std::equal(kUnit.begin(), kUnit.end(), s.begin(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
}

}  // namespace

RangeChoice ChooseRange(std::string_view header, std::uint64_t total) {
  using Kind = RangeChoice::Kind;
  header = Trim(header);
  if (!StartsWithUnit(header)) return {};
  auto rangeText = Trim(header.substr(6));
  auto dash = rangeText.find('-');
  if (dash == std::string_view::npos || rangeText.find(',') != std::string_view::npos) return {};
  auto from = rangeText.substr(0, dash);
  auto to = rangeText.substr(dash + 1);

  if (from.empty()) {  // the last N bytes
    auto n = ParseDigits(to);
    if (!n) return {};
    if (*n == 0 || total == 0) return {Kind::Unsatisfiable};
    return {Kind::Part, total - std::min(*n, total), total - 1};
  }
  auto first = ParseDigits(from);
  if (!first) return {};
  std::uint64_t last = kMax;
  if (!to.empty()) {
    auto parsed = ParseDigits(to);
    if (!parsed || *parsed < *first) return {};
    last = *parsed;
  }
  if (*first >= total) return {Kind::Unsatisfiable};
  return {Kind::Part, *first, std::min(last, total - 1)};
}

}  // namespace vimo::api_server
