// Progress accounting of one Windows Installer session: turns its progress messages into a
// position on a bar whose total the messages set and raise.
#pragma once

#include <cstdint>
#include <string>

namespace vimo::msi {

struct progressCounter {
  std::int64_t total = 0;
  std::int64_t position = 0;     // 0 to total; counts down from total in reverse mode
  std::int64_t actionTicks = 0;  // moved by each action-data message
  bool reset = false;            // a reset message has been seen
  bool reverse = false;
  bool script = false;           // Windows Installer is still writing its script
  std::string action;

  // Applies one progress message (fields 1 to 4).
  void message(std::int64_t kind, std::int64_t ticks, std::int64_t field3, std::int64_t field4);
  // Moves the position by `ticks` in the bar's direction, kept within 0 to total.
  void advance(std::int64_t ticks);

  bool known() const { return reset && total > 0 && !script; }
  // The forward position in percent, never above 99.
  std::int64_t percent() const;
};

}  // namespace vimo::msi
