// Decoding of the JSON value at the front of a text, as a service answer is read: what
// follows the value is left alone, and text cut short is told apart from malformed text.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vimo::setup {

// Deeper nesting is refused ("exceeded max depth") so that a hostile answer cannot make
// the decoder build an unbounded tree.
inline constexpr std::size_t kMaxJsonDepth = 10000;

// Decodes the first JSON value of `text`. Text that ends inside the value gives
// errors::UnexpectedEOF(); other malformed text a one-line syntax error naming line and column.
Result<nlohmann::json> DecodeFirstJsonValue(std::string_view text);

}  // namespace vimo::setup
