#include "setup/versions.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace vimo::setup {
namespace {

// A decimal integer kept as its digits, so that parts of any length compare exactly
// instead of overflowing or saturating.
struct Decimal {
  bool negative = false;
  std::string_view digits;  // no leading zeros; empty for zero
};

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Zero for anything that is not an optionally signed run of digits.
Decimal ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), IsAsciiDigit)) return {};
  auto first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return {};  // "-0" is plain zero
  return {negative, text.substr(first)};
}

int Compare(const Decimal& a, const Decimal& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  int magnitude = 0;
  if (a.digits.size() != b.digits.size()) magnitude = a.digits.size() < b.digits.size() ? -1 : 1;
  else if (int c = a.digits.compare(b.digits)) magnitude = c < 0 ? -1 : 1;
  return a.negative ? -magnitude : magnitude;
}

std::vector<std::string_view> SplitAtDots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

int CompareVersions(const std::string& a, const std::string& b) {
  auto left = SplitAtDots(a), right = SplitAtDots(b);
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    Decimal x = i < left.size() ? ParseDecimal(left[i]) : Decimal{};
    Decimal y = i < right.size() ? ParseDecimal(right[i]) : Decimal{};
    if (int c = Compare(x, y)) return c;
  }
  return 0;
}

}  // namespace vimo::setup
