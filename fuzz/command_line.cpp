// The installer's command line: the arguments are the input's NUL-separated parts.
#include "app/command_line.h"
#include "fuzz/input_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto arguments = vimo::fuzz::SplitAtNul(vimo::fuzz::AsText(data, size));
  (void)vimo::app::ParseCommandLine(arguments, "https://api.vimo.app");
  return 0;
}
