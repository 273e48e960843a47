// The part of a body a Range header asks for. One range is served; anything else is
// answered with the whole body, which a server is always free to do.
#pragma once

#include <cstdint>
#include <string_view>

namespace vimo::api_server {

struct RangeChoice {
  enum class Kind {
    Whole,          // no usable Range: 200 with everything
    Part,           // 206 with bytes first..last
    Unsatisfiable,  // 416: the range starts at or past the end
  };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive

  std::uint64_t length() const { return last - first + 1; }
};

// `header` is the Range value ("bytes=A-", "bytes=A-B" or "bytes=-N"); `total` the body size.
RangeChoice ChooseRange(std::string_view header, std::uint64_t total);

}  // namespace vimo::api_server
