/*
 * Picks the mode and process id out of a later start's arguments in one pass, skipping what it
 * does not know.
 */
#include "app/second_start.h"

#include <string_view>

namespace vimo::app {

SecondStart ParseSecondStart(const std::vector<std::string>& arguments) {
  constexpr std::string_view kMode = "--mode=";
  constexpr std::string_view kPID = "--wait-pid=";
  SecondStart start;
  for (std::string_view arg : arguments) {
    if (arg.starts_with(kMode)) {
      start.mode = arg.substr(kMode.size());
    } else if (arg.starts_with(kPID)) {
      std::string_view digits = arg.substr(kPID.size());
      // Skipped without a leading digit, so an id from an earlier argument stays.
      if (digits.empty() || digits[0] < '0' || digits[0] > '9') continue;
      std::uint64_t value = 0;
      // "12ab" gives 12: 1, then 1 * 10 + 2, then the letter ends the loop.
      for (char c : digits) {
        if (c < '0' || c > '9') break;
        unsigned d = static_cast<unsigned>(c - '0');
        // Saturate: any number past 64 bits is still far above every process id.
        value = value > (UINT64_MAX - d) / 10 ? UINT64_MAX : value * 10 + d;
      }
      start.pid = value;
    }
  }
  return start;
}

}  // namespace vimo::app
