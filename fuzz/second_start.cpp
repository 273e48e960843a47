// A later start's arguments as the running installer reads them: the input's NUL-separated parts.
#include "app/second_start.h"
#include "fuzz/input_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vimo::app::ParseSecondStart(vimo::fuzz::SplitAtNul(vimo::fuzz::AsText(data, size)));
  return 0;
}
