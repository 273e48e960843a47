// Writes of the stand-in's files: every byte, or the system's own error, so that a full disk
// reads as one (see disk_full_linux.h).
#pragma once

#include <string_view>

namespace vimo::msi::standin {

// Writes all of `bytes` to `fd`, carrying on after short writes and interruptions. 0, or the
// errno the write failed with.
int WriteAll(int fd, std::string_view bytes);

}  // namespace vimo::msi::standin
