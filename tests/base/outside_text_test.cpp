#include "base/outside_text.h"

#include <gtest/gtest.h>

namespace vimo {
namespace {

TEST(ValidUtf8, ReplacesEachBadByteAndKeepsValidText) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"plain https://a/b?c", "plain https://a/b?c"},
           Case{"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
           Case{"/x\xFFy", "/x" + r + "y"},
           Case{"\x80", r},
           Case{"\xC3", r},                           // cut short at the end
           Case{"\xE2\x82", r + r},                    // cut short, each byte replaced
           Case{"\xC0\xAF", r + r},                    // overlong
           Case{"\xED\xA0\x80", r + r + r},            // a surrogate
           Case{"\xF4\x90\x80\x80", r + r + r + r},    // above U+10FFFF
           Case{std::string("a\0b", 3), std::string("a\0b", 3)},
       }) {
    EXPECT_EQ(ValidUtf8(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(CapOutside, CutsLongTextAtACharacterBoundaryWithAMarker) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  for (const Case& c : {
           Case{"short", 5, "short"},
           Case{"longer", 4, "long\xE2\x80\xA6"},
           Case{"ab\xC3\xA9", 3, "ab\xE2\x80\xA6"},  // never half of "é"
           Case{"\xF0\x9F\x98\x80!", 2, "\xE2\x80\xA6"},
       }) {
    EXPECT_EQ(CapOutside(c.in, c.limit), c.out) << c.in;
  }
  EXPECT_EQ(QuoteOutside("x"), "\"x\"");
  const std::string huge(4 << 20, '9');
  EXPECT_LE(QuoteOutside(huge).size(), kMaxQuotedOutside + 5);
}

}  // namespace
}  // namespace vimo
