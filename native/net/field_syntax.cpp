/*
 * Checks outgoing names and values by their characters, and reads a response's declared body
 * length from its headers. These are pure functions without shared state.
 */
#include "net/field_syntax.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace vimo::net {

bool IsToken(std::string_view s) {
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kSpecials.find(c) != std::string_view::npos;
  });
}

bool IsFieldValue(std::string_view s) {
  // The explicit length keeps the NUL in the search set; a plain literal would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool SameFieldName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::int64_t DeclaredLength(const Headers& headers) {
  if (headers.has("Transfer-Encoding")) return -1;
  std::string text = headers.get("Content-Length");
  std::int64_t n = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be one number: "12abc" stops at "a" and gives -1, as does "-5".
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0) return -1;
  return n;
}

}  // namespace vimo::net
