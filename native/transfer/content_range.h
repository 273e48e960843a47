// Reads a Content-Range header of the form "bytes FIRST-LAST/COMPLETE" (all decimal).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vimo::transfer {

struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t complete = 0;
};

// Empty when the text is not of that form, a number is missing or does not fit in 63 bits.
std::optional<ContentRange> ParseContentRange(std::string_view text);

}  // namespace vimo::transfer
