// The ordering of version texts: the two NUL-separated parts of the input. An ordering must be
// antisymmetric and reflexive, or "newer" flips with the order of the question.
#include <cstdlib>

#include "fuzz/input_parts.h"
#include "setup/versions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [a, b] = vimo::fuzz::SplitOnce(vimo::fuzz::AsText(data, size));
  int ab = vimo::setup::CompareVersions(a, b);
  if (ab < -1 || ab > 1 || ab != -vimo::setup::CompareVersions(b, a)) std::abort();
  if (vimo::setup::CompareVersions(a, a) != 0) std::abort();
  return 0;
}
