#include <windows.h>

#include "base/lower_case.h"
#include "base/utf16_win.h"

namespace vimo {

std::string LowerCase(std::string_view utf8) {
  std::wstring wide = Utf8ToWide(utf8);
  if (wide.empty()) return {};
  // Simple lower-case mapping keeps the length in UTF-16 units.
  std::wstring lower(wide.size(), L'\0');
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                        lower.data(), static_cast<int>(lower.size()), nullptr, nullptr, 0);
  if (n <= 0) return WideToUtf8(wide);
  lower.resize(static_cast<std::size_t>(n));
  return WideToUtf8(lower);
}

}  // namespace vimo
