/*
 * Checks version parsing and ordering with two tables of cases, then the minimum runtime constant.
 * The first table pins which texts ParseVersion accepts and which give nullopt; the second feeds
 * accepted texts through it and compares the results. Each row runs under a trace naming its
 * input, so a failure points at the row.
 */
#include "shell/webview2_version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vimo::webview2 {
namespace {

TEST(WebView2VersionTest, ParsesOnlyFourPlainUnsignedParts) {
  struct Case {
    std::string text;
    std::optional<Version> want;
  };
  // The largest part is 4294967295, so 4294967296 must be refused and not wrap to 0. Leading zeros
  // are allowed: 007 reads as 7. The last row states its length, 12, to take in 11 characters and
  // a zero byte; without it the string would end before the zero and be valid.
  const std::vector<Case> cases = {
      {"94.0.992.31", Version{{94, 0, 992, 31}}},
      {"0.0.0.0", Version{{0, 0, 0, 0}}},
      {"120.0.2210.91", Version{{120, 0, 2210, 91}}},
      {"4294967295.0.0.4294967295", Version{{4294967295u, 0, 0, 4294967295u}}},
      {"007.0.0.1", Version{{7, 0, 0, 1}}},
      {"", std::nullopt},
      {"94", std::nullopt},
      {"94.0.992", std::nullopt},
      {"94.0.992.31.1", std::nullopt},
      {"1.x", std::nullopt},
      {"1.x.0.0", std::nullopt},
      {"94.0.992.31 ", std::nullopt},
      {" 94.0.992.31", std::nullopt},
      {"94.0.992.31 beta", std::nullopt},
      {"+94.0.992.31", std::nullopt},
      {"94.-0.992.31", std::nullopt},
      {"94..992.31", std::nullopt},
      {"94.0.992.", std::nullopt},
      {".94.0.992", std::nullopt},
      {"94.0.992.31.", std::nullopt},
      {"4294967296.0.0.0", std::nullopt},
      {"0.0.0.99999999999999999999999", std::nullopt},
      {"9\xd9\xa4.0.0.0", std::nullopt},  // a non-ASCII digit
      {std::string("94.0.992.31\0", 12), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(ParseVersion(c.text), c.want);
  }
}

TEST(WebView2VersionTest, ComparesPartByPartAgainstTheFloor) {
  struct Case {
    std::string a, b;
    int want;  // sign of a <=> b
  };
  const std::vector<Case> cases = {
      {"94.0.992.31", "94.0.992.31", 0},
      {"94.0.992.30", "94.0.992.31", -1},
      {"94.0.992.32", "94.0.992.31", 1},
      {"94.0.1000.0", "94.0.992.31", 1},  // by number, not by text
      {"100.0.0.0", "94.0.992.31", 1},
      {"93.9999.9999.9999", "94.0.0.0", -1},
      {"94.1.0.0", "94.0.992.31", 1},
      {"0.0.0.1", "0.0.0.0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    const auto a = ParseVersion(c.a), b = ParseVersion(c.b);
    // Stops the test before an empty optional is dereferenced.
    ASSERT_TRUE(a && b);
    const auto order = *a <=> *b;
    // An ordering compares only with a literal 0, so it is turned into -1, 0 or 1 first.
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.want);
  }
  EXPECT_EQ(kMinimumRuntime.toString(), "94.0.992.31");
  EXPECT_EQ(ParseVersion(kMinimumRuntime.toString()), kMinimumRuntime);
}

}  // namespace
}  // namespace vimo::webview2
