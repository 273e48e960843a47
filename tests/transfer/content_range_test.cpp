#include "transfer/content_range.h"

#include <gtest/gtest.h>

namespace vimo::transfer {
namespace {

TEST(ContentRange, ReadsOnlyTheCompleteForm) {
  auto r = ParseContentRange("bytes 100-999/1000");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, 100);
  EXPECT_EQ(r->last, 999);
  EXPECT_EQ(r->complete, 1000);

  for (const char* bad : {"", "bytes", "bytes 100-999/*", "bytes */1000", "items 1-2/3", "bytes 1-/3",
                          "bytes 99999999999999999999-1/2", "bytes a-b/c"})
    EXPECT_FALSE(ParseContentRange(bad)) << bad;
}

}  // namespace
}  // namespace vimo::transfer
