#include "base/error.h"

#include <gtest/gtest.h>

namespace vimo {
namespace {

TEST(Error, EmptyValueMeansSuccess) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.message(), "");
  EXPECT_FALSE(none.is(errors::ContextCanceled()));
}

TEST(Error, WrapKeepsTheCauseRecognisableAtAnyDepth) {
  Error inner = Error::Wrap("GET \"https://x/\"", errors::ContextCanceled());
  Error outer = Error::Wrap("download failed", Error::Wrap("update service unavailable", inner));
  EXPECT_EQ(outer.message(), "download failed: update service unavailable: GET \"https://x/\": context canceled");
  EXPECT_TRUE(outer.is(errors::ContextCanceled()));
  EXPECT_TRUE(errors::IsContextEnd(outer));
  EXPECT_FALSE(outer.is(errors::ContextDeadlineExceeded()));
}

TEST(Error, SameTextIsNotSameError) {
  Error look = Error::New("context canceled");
  EXPECT_FALSE(look.is(errors::ContextCanceled()));
  EXPECT_TRUE(look.is(look));
}

TEST(Error, JoinSeparatesMessagesByLineFeedAndMatchesEveryMember) {
  Error a = Error::New("first");
  Error joined = Error::Join({a, Error(), Error::Wrap("second", errors::ContextDeadlineExceeded())});
  EXPECT_EQ(joined.message(), "first\nsecond: context deadline exceeded");
  EXPECT_TRUE(joined.is(a));
  EXPECT_TRUE(joined.is(errors::ContextDeadlineExceeded()));
  EXPECT_FALSE(Error::Join({Error(), Error()}));
}

}  // namespace
}  // namespace vimo
