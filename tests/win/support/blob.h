// The known bytes scripts/wine-tests.sh serves as /installer/blob.bin (and its stalling and
// dropping copies): byte i is (7i + i/251) mod 256, so a shifted range never matches.
#pragma once

#include <cstdint>
#include <string>

namespace vimo::test {

inline constexpr std::int64_t kBlobSize = 1 << 20;

inline std::string BlobBytes(std::int64_t from, std::int64_t to) {
  std::string out;
  out.reserve(static_cast<std::size_t>(to - from));
  for (std::int64_t i = from; i < to; ++i) out.push_back(static_cast<char>((i * 7 + i / 251) % 256));
  return out;
}

}  // namespace vimo::test
