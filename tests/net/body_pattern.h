// Test bodies whose every byte depends on its offset, so a lost, repeated or reordered chunk
// shows up wherever it happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vimo::test {

inline char PatternByte(std::size_t offset) {
  return static_cast<char>((static_cast<std::uint32_t>(offset) * 2654435761u) >> 24);
}

inline std::string Pattern(std::size_t offset, std::size_t length) {
  std::string out(length, '\0');
  for (std::size_t i = 0; i < length; ++i) out[i] = PatternByte(offset + i);
  return out;
}

}  // namespace vimo::test
