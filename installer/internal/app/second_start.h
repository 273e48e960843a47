// What a later start of the installer asks of the running one: its mode and the launcher
// process to wait for, read from that start's arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/option_defaults.h"

namespace vimo::app {

struct SecondStart {
  std::string mode = kDefaultMode;
  // Above 4294967295 when the given number does not fit; such a start selects nothing.
  std::uint64_t pid = 0;
};

// Only the joined forms "--mode=..." and "--wait-pid=N" count; a later one overrides an
// earlier one. The digits right after "--wait-pid=" are read, whatever follows is ignored;
// without digits the process id keeps its value.
SecondStart ParseSecondStart(const std::vector<std::string>& arguments);

}  // namespace vimo::app
