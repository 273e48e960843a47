// A .lnk file from a Start Menu folder, read for its local target.
#include "fuzz/input_parts.h"
#include "platform/shell_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vimo::platform::ShellLinkTarget(vimo::fuzz::AsText(data, size));
  return 0;
}
