/*
 * Checks the UTF-8 and UTF-16 converters against fixed pairs in both directions, then each on
 * malformed input.
 */
#include "base/utf16_win.h"

#include <gtest/gtest.h>

namespace vimo {
namespace {

TEST(Utf16, ConvertsBothWays) {
  // The last pair gives its length, 3, because a plain literal would end at the embedded null.
  struct Case {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"Vimo Launcher", L"Vimo Launcher"},
      {"C:\\Users\\J\xc3\xbcrgen\\AppData", L"C:\\Users\\J\u00fcrgen\\AppData"},
      {"\xe6\x97\xa5\xe6\x9c\xac", L"\u65e5\u672c"},
      {"\xf0\x9f\x98\x80", L"\U0001F600"},  // a surrogate pair
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << c.utf8;
  }
}

TEST(Utf16, InvalidInputBecomesReplacementCharacters) {
  // The literal is split because \xffb would read as one hex escape.
  EXPECT_EQ(Utf8ToWide("a\xff" "b"), L"a\uFFFDb");
  // A high surrogate with no low one after it becomes U+FFFD, bytes EF BF BD.
  EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0xD800)) + L"x"), "\xef\xbf\xbdx");
}

}  // namespace
}  // namespace vimo
