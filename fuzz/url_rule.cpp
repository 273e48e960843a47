// The address rule every download and API address passes.
#include "fuzz/input_parts.h"
#include "transfer/url_rule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vimo::transfer::ValidateURL(std::string(vimo::fuzz::AsText(data, size)));
  return 0;
}
