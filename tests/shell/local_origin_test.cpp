// The shell's local origin and the request parts taken from a page address.
#include "shell/local_origin.h"

#include <gtest/gtest.h>

namespace vimo::shell {
namespace {

TEST(ShellLocalOrigin, OnlyTheShellsOwnSchemeAndHost) {
  struct Case {
    const char* uri;
    bool local;
  } cases[] = {
      {"vimo://app/", true},
      {"vimo://app/installer/index.html?x=1#top", true},
      {"VIMO://app/", true},
      {"vimo://app", true},
      {"vimo://other/", false},
      {"vimo://app:80/", false},
      {"vimo://user@app/", false},
      {"vimo:/app/", false},
      {"http://app/", false},
      {"http://127.0.0.1:8080/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLocalOrigin(c.uri), c.local) << c.uri;
}

TEST(ShellLocalOrigin, RequestPartsFromTheAddress) {
  struct Case {
    const char* uri;
    const char* path;
    const char* rawPath;
    const char* rawQuery;
  } cases[] = {
      {"vimo://app", "/", "", ""},
      {"vimo://app/", "/", "", ""},
      {"vimo://app/a/b.js?v=2&x", "/a/b.js", "", "v=2&x"},
      {"vimo://app/a%20b/c", "/a b/c", "/a%20b/c", ""},
      {"vimo://app/%2F?q=%20", "//", "/%2F", "q=%20"},
  };
  for (const auto& c : cases) {
    auto r = PageRequestFor(c.uri);
    ASSERT_TRUE(r) << c.uri << ": " << r.error().message();
    EXPECT_EQ(r->path, c.path) << c.uri;
    EXPECT_EQ(r->rawPath, c.rawPath) << c.uri;
    EXPECT_EQ(r->rawQuery, c.rawQuery) << c.uri;
  }
  EXPECT_FALSE(PageRequestFor("http://127.0.0.1/"));
  EXPECT_FALSE(PageRequestFor("vimo://app/%zz"));
}

}  // namespace
}  // namespace vimo::shell
