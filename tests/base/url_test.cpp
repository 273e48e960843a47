#include "base/url.h"

#include <gtest/gtest.h>

namespace vimo {
namespace {

TEST(Url, ParsesThePiecesTheNetworkCodeUses) {
  auto u = Url::Parse("HTTPS://Api.Example.com:8443/a%20b/c.msi?x=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "Api.Example.com:8443");
  EXPECT_EQ(u->hostname(), "Api.Example.com");
  EXPECT_EQ(u->port(), "8443");
  EXPECT_EQ(u->path(), "/a b/c.msi");
  EXPECT_EQ(u->rawQuery, "x=1");
  EXPECT_EQ(u->fragment, "frag");
  EXPECT_FALSE(u->userinfo);
  EXPECT_EQ(u->requestTarget(), "/a%20b/c.msi?x=1");
}

TEST(Url, UserInfoIPv6AndEmptyFragment) {
  auto u = Url::Parse("https://user:pw@[::1]:9/#");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->userinfo, "user:pw");
  EXPECT_EQ(u->hostname(), "::1");
  EXPECT_EQ(u->port(), "9");
  EXPECT_EQ(u->fragment, "");
}

TEST(Url, RefusesMalformedAddresses) {
  for (const char* bad : {"https://x/%zz", "https://x:80a/", "https://x/\n", ":nope", "https://[::1/",
                          "https://a b/"})
    EXPECT_FALSE(Url::Parse(bad)) << bad;
}

TEST(Url, ResolvesRedirectReferences) {
  auto base = *Url::Parse("https://a.example/dir/file.msi?q=1");
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"https://b.example/x", "https://b.example/x"},
      {"//c.example/y", "https://c.example/y"},
      {"/root.msi", "https://a.example/root.msi"},
      {"other.msi", "https://a.example/dir/other.msi"},
      {"../up.msi", "https://a.example/up.msi"},
      {"?q=2", "https://a.example/dir/file.msi?q=2"},
      {"http://127.0.0.1:8080/p", "http://127.0.0.1:8080/p"},
  };
  for (const auto& c : cases) EXPECT_EQ(base.resolve(*Url::Parse(c.ref)).str(), c.want) << c.ref;
}

}  // namespace
}  // namespace vimo
