// Text from outside (a server's answer, a manifest, a header) on its way into our own texts:
// made valid UTF-8 before it goes into JSON, and capped when an error message quotes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vimo {

// Enough of an address or a value to recognise it; an error line stays short whatever came in.
inline constexpr std::size_t kMaxQuotedOutside = 200;

// `text` with every byte that does not start or continue a valid UTF-8 sequence replaced by
// U+FFFD, one replacement per bad byte.
std::string ValidUtf8(std::string_view text);

// At most `limit` bytes of `text`, cut before a partial character, followed by "…" when cut.
std::string CapOutside(std::string_view text, std::size_t limit = kMaxQuotedOutside);

// CapOutside in double quotes.
std::string QuoteOutside(std::string_view text, std::size_t limit = kMaxQuotedOutside);

}  // namespace vimo
