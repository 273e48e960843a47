#include "transfer/content_range.h"

#include <limits>

namespace vimo::transfer {
namespace {

// Reads one decimal number (an optional sign, then digits) and advances past it.
std::optional<std::int64_t> ReadNumber(std::string_view& s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
    int digit = s.front() - '0';
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    s.remove_prefix(1);
  }
  return negative ? -value : value;
}

bool Expect(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view text) {
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  // Blanks may precede each number, as a scanf-style reading allows.
  auto skipBlanks = [&] {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  };
  ContentRange r;
  skipBlanks();
  auto first = ReadNumber(text);
  if (!first || !Expect(text, '-')) return std::nullopt;
  skipBlanks();
  auto last = ReadNumber(text);
  if (!last || !Expect(text, '/')) return std::nullopt;
  skipBlanks();
  auto complete = ReadNumber(text);
  if (!complete) return std::nullopt;
  r.first = *first;
  r.last = *last;
  r.complete = *complete;
  return r;
}

}  // namespace vimo::transfer
