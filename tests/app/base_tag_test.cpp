// The start page's base elements: which tags are removed and where the new one goes.
#include "app/base_tag.h"

#include <gtest/gtest.h>

namespace vimo::app {
namespace {

struct StripCase {
  const char* name;
  std::string html;
  std::string want;
};

// The name matches in either letter case and must end at a byte that is no ASCII letter, digit or
// underscore: basefont, base_ and base1 stay, while a space, tab, newline, slash, > or the first
// byte of a UTF-8 é ends it. A tag then runs to the nearest >, so one inside a quoted title cuts
// it short and the rest of the attribute stays as text.
TEST(BaseTag, StripsBaseElementsOnly) {
  const StripCase cases[] = {
      {"lower case", R"(<head><base href="/x/"><title>t</title>)", "<head><title>t</title>"},
      {"capitals", R"(<HEAD><BASE HREF="/x/"></HEAD>)", "<HEAD></HEAD>"},
      {"mixed case", "<BaSe target=_top>a", "a"},
      {"self-closed", "<base/>a<base />b", "ab"},
      {"across lines", "a<base\n  href=\"/x/\"\n>b", "ab"},
      {"tab after the name", "a<base\thref=/>b", "ab"},
      {"every one", "<base href=a><p><base href=b>", "<p>"},
      {"up to the first >", "<base title=\"a>b\">c", "b\">c"},
      {"a later <base inside the tag", "<base <base>>x", ">x"},
      {"basefont kept", "<basefont size=3><base>", "<basefont size=3>"},
      {"base_ kept", "<base_x>", "<base_x>"},
      {"base1 kept", "<base1>", "<base1>"},
      {"not a tag", "< base>", "< base>"},
      {"name at the end", "x<base", "x<base"},
      {"unterminated kept", "a<base href=\"/x/\"", "a<base href=\"/x/\""},
      {"closed one removed before an unterminated one", "<base>a<base ", "a<base "},
      {"non-ASCII after the name", "<base\xc3\xa9>x", "x"},
      {"nothing to do", "<html><head></head></html>", "<html><head></head></html>"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StripBaseTags(c.html), c.want) << c.name;
}

TEST(BaseTag, StripsLongDocumentsInOnePass) {
  // Many "<base" openings without a ">" must not make the scan quadratic.
  std::string html(1 << 20, 'x');
  // Each opening takes 6 bytes, so the 1048576 bytes hold 174762 of them and the last 4 stay x.
  // With no > anywhere nothing is removed and the result equals the input. No time is checked: a
  // quadratic scan would show only as a very slow run.
  for (std::size_t i = 0; i + 6 < html.size(); i += 6) html.replace(i, 6, "<base ");
  EXPECT_EQ(StripBaseTags(html), html);
}

struct InsertCase {
  const char* name;
  std::string html;
  std::string path;
  std::string want;
};

// Only the exact lower-case tag without attributes counts; where there is none the page comes back
// unchanged. The path is escaped for a double-quoted attribute, and an empty path becomes a single
// slash.
TEST(BaseTag, InsertsAfterTheFirstPlainHeadTag) {
  const InsertCase cases[] = {
      {"default page", "<html><head><title>t</title></head>", "/installer/",
       R"(<html><head><base href="/installer/"><title>t</title></head>)"},
      {"first head only", "<head><head>", "/a/", R"(<head><base href="/a/"><head>)"},
      {"empty path", "<head>", "", R"(<head><base href="/">)"},
      {"escapes", "<head>", "/a&b'c<d>e\"f/", R"(<head><base href="/a&amp;b&#39;c&lt;d&gt;e&#34;f/">)"},
      {"capital head", "<HEAD><title>t</title>", "/installer/", "<HEAD><title>t</title>"},
      {"head with attributes", "<head lang=\"en\">", "/installer/", "<head lang=\"en\">"},
      {"no head", "<p>hi</p>", "/installer/", "<p>hi</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(InsertBaseTag(c.html, c.path), c.want) << c.name;
}

}  // namespace
}  // namespace vimo::app
