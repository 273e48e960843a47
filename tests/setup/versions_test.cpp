#include "setup/versions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vimo::setup {
namespace {

struct Case {
  std::string a;
  std::string b;
  int want;
};

// Checks each pair both ways round, since swapping the sides must flip the answer.
void ExpectOrder(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

TEST(CompareVersions, OrdersPartByPartAsIntegers) {
  ExpectOrder({
      {"1.2.3", "1.2.3", 0},
      {"1.2", "1.2.0", 0},           // a missing part counts as 0
      {"1.2.0.0.0", "1.2", 0},
      {"1.2.1", "1.2", 1},
      {"1.10.0", "1.9.9", 1},        // numeric, not textual
      {"2", "10", -1},
      {"01.002", "1.2", 0},          // leading zeros do not matter
      {"0.0.1", "0.1", -1},
      {"", "", 0},
      {"", "0", 0},                  // empty text is one empty part
      {"", "0.0.1", -1},
      {"1..2", "1.0.2", 0},          // an empty part counts as 0
      {"1.", "1", 0},
      {".1", "0.1", 0},
  });
}

TEST(CompareVersions, PartsThatAreNotIntegersCountAsZero) {
  ExpectOrder({
      {"1.x.0", "1.0.0", 0},
      {"1.2a", "1.0", 0},
      {"1.a2", "1.0", 0},
      {"1. 2", "1.0", 0},    // no spaces
      {"1.2 ", "1.0", 0},
      {"1.+", "1.0", 0},     // a sign alone
      {"1.-", "1.0", 0},
      {"1.+-2", "1.0", 0},
      {"1.0x10", "1.0", 0},  // decimal only
      {"1.1e3", "1.0", 0},
      {"1.\xd9\xa3", "1.0", 0},  // ARABIC-INDIC DIGIT THREE is not an ASCII digit
      {"beta", "0", 0},
      {"beta", "1", -1},
  });
}

TEST(CompareVersions, SignedParts) {
  ExpectOrder({
      {"1.+2", "1.2", 0},
      {"1.-2", "1.0", -1},
      {"1.-2", "1.-3", 1},
      {"1.-10", "1.-9", -1},
      {"-0", "+0", 0},
      {"-0", "0", 0},
      {"-1.5", "0", -1},
      {"1.-1", "1", -1},  // a negative part is below the missing one
  });
}

// Parts beyond 64 bits compare by their exact value rather than overflowing or saturating.
TEST(CompareVersions, HugePartsCompareExactly) {
  const std::string huge = "99999999999999999999999999999999999999";
  ExpectOrder({
      {"1." + huge, "1." + huge, 0},
      {"1." + huge, "1." + huge.substr(1) + "8", 1},  // differ in the last digit only
      {"1.18446744073709551616", "1.18446744073709551615", 1},  // 2^64 against 2^64-1
      {"1.9223372036854775808", "1.9223372036854775807", 1},    // 2^63 against 2^63-1
      {"1.000" + huge, "1." + huge, 0},
      {"1." + huge, "2", -1},                         // an earlier part decides
      {"1.-" + huge, "1.-" + huge.substr(1), -1},
      {"1.-" + huge, "1." + huge, -1},
  });
}

}  // namespace
}  // namespace vimo::setup
