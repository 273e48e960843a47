// UTF-8 <-> UTF-16 conversion for the Windows layers: the program keeps text in UTF-8 and
// converts at each Win32 call.
#pragma once

#include <string>
#include <string_view>

namespace vimo {

// Invalid sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

}  // namespace vimo
