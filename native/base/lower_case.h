// Lower case for comparisons that ignore case, over the whole of Unicode: paths and names as
// Windows compares them, with the same result on both builds.
#pragma once

#include <string>
#include <string_view>

namespace vimo {

// Each character by its simple (one to one) Unicode lower-case mapping: the system's invariant
// mapping on Windows, the C.UTF-8 locale's on Linux. Bytes that are not UTF-8 pass unchanged
// on Linux and become U+FFFD on Windows.
std::string LowerCase(std::string_view utf8);

}  // namespace vimo
