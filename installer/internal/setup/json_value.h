// Decoding of the JSON value at the front of a text, as a service answer is read: what
// follows the value is left alone, and text cut short is told apart from malformed text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vimo::setup {

// Deeper nesting is refused ("exceeded max depth") so that a hostile answer cannot make
// the decoder build an unbounded tree.
inline constexpr std::size_t kMaxJsonDepth = 10000;

// Decodes the first JSON value of `text`. Text that ends inside the value gives
// errors::UnexpectedEOF(); other malformed text a one-line syntax error naming line and column,
// capped in length. A number beyond the range of a double does not fail the decode: it is
// kept as an infinite float, which no integer or string member accepts.
Result<nlohmann::json> DecodeFirstJsonValue(std::string_view text);

// Finds where the first JSON value of a text that arrives in pieces ends, so that a reader
// stops there instead of waiting for what follows. It follows strings, escapes and brackets
// only; DecodeFirstJsonValue judges the value. A number at the top level ends at the byte
// after it.
class FirstJsonValueEnd {
 public:
  // Scans what `text` holds beyond the previous call (each call passes the same text, grown).
  // Once the first value is complete (or cannot be a value), the length of the prefix that
  // decodes exactly as the whole text would.
  std::optional<std::size_t> feed(std::string_view text);

 private:
  std::size_t scanned_ = 0;
  std::size_t depth_ = 0;
  std::size_t bomBytes_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
  bool inNumber_ = false;
  std::optional<std::size_t> end_;
};

}  // namespace vimo::setup
