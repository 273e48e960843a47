// Which part of a body a Range header selects.
#include "tools/api-server/byte_range.h"

#include <gtest/gtest.h>

namespace vimo::api_server {
namespace {

using Kind = RangeChoice::Kind;

// Both ends of a part are inclusive, so "bytes=2-2" is one byte. A suffix counts back from the
// end: "bytes=-3" of 10 starts at 10 - 3 = 7 and ends at 9, and a suffix longer than the body
// starts at 0. A first byte at or past the total is unsatisfiable, while a last byte past the end
// is cut to total - 1.
TEST(ChooseRange, Table) {
  struct Case {
    const char* header;
    std::uint64_t total;
    Kind kind;
    // Rows that expect no part leave first and last out, as they are not compared for them.
    std::uint64_t first = 0;
    std::uint64_t last = 0;
  } cases[] = {
      {"", 10, Kind::Whole},
      {"bytes=0-", 10, Kind::Part, 0, 9},
      {"bytes=3-", 10, Kind::Part, 3, 9},
      {"bytes=9-", 10, Kind::Part, 9, 9},
      {"bytes=10-", 10, Kind::Unsatisfiable},
      {"bytes=2-4", 10, Kind::Part, 2, 4},
      {"bytes=2-2", 10, Kind::Part, 2, 2},
      {"bytes=2-99", 10, Kind::Part, 2, 9},
      {"bytes=10-20", 10, Kind::Unsatisfiable},
      {"bytes=-3", 10, Kind::Part, 7, 9},
      {"bytes=-10", 10, Kind::Part, 0, 9},
      {"bytes=-11", 10, Kind::Part, 0, 9},
      {"bytes=-0", 10, Kind::Unsatisfiable},
      {"bytes=0-", 0, Kind::Unsatisfiable},
      {"bytes=-5", 0, Kind::Unsatisfiable},
      {"Bytes=1-2", 10, Kind::Part, 1, 2},
      {" bytes= 1-2 ", 10, Kind::Part, 1, 2},
      // Numbers beyond 64 bits keep their meaning.
      {"bytes=0-99999999999999999999999", 10, Kind::Part, 0, 9},
      {"bytes=99999999999999999999999-", 10, Kind::Unsatisfiable},
      {"bytes=-99999999999999999999999", 10, Kind::Part, 0, 9},
      // Not one well-formed range: the whole body.
      {"bytes=4-2", 10, Kind::Whole},
      {"bytes=0-1,3-4", 10, Kind::Whole},
      {"bytes=-", 10, Kind::Whole},
      {"bytes=a-", 10, Kind::Whole},
      {"bytes=1-b", 10, Kind::Whole},
      {"bytes=+1-2", 10, Kind::Whole},
      {"bytes 1-2", 10, Kind::Whole},
      {"items=1-2", 10, Kind::Whole},
      {"bytes=12", 10, Kind::Whole},
  };
  for (const auto& c : cases) {
    auto got = ChooseRange(c.header, c.total);
    // The total is printed too because "bytes=0-" appears with both 10 and 0.
    EXPECT_EQ(got.kind, c.kind) << '"' << c.header << "\" of " << c.total;
    // A wrong kind has already been reported, so the bounds are compared only when both sides are
    // parts.
    if (c.kind == Kind::Part && got.kind == Kind::Part) {
      EXPECT_EQ(got.first, c.first) << c.header;
      EXPECT_EQ(got.last, c.last) << c.header;
    }
  }
}

}  // namespace
}  // namespace vimo::api_server
