// The Content-Range header of a ranged download answer.
#include "fuzz/input_parts.h"
#include "transfer/content_range.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto range = vimo::transfer::ParseContentRange(vimo::fuzz::AsText(data, size));
  (void)range;
  return 0;
}
