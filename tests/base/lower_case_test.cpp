// Lower case over all of Unicode, with the same results on both builds.
#include "base/lower_case.h"

#include <gtest/gtest.h>

namespace vimo {
namespace {

TEST(LowerCase, MapsEveryScriptAsWindowsCompares) {
  struct Case {
    const char* text;
    const char* lower;
  };
  const Case cases[] = {
      {"", ""},
      {"C:\\Program Files\\Vimo", "c:\\program files\\vimo"},
      {"C:\\Users\\ÉMILE\\AppData", "c:\\users\\émile\\appdata"},
      {"ÀÖØÞŸ", "àöøþÿ"},
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},  // one to one: no final sigma
      {"ЖУРНАЛ Ёлка", "журнал ёлка"},
      {"ＶＩＭＯ", "ｖｉｍｏ"},
      {"C:\\Users\\张三\\ドキュメント", "c:\\users\\张三\\ドキュメント"},
      {"already lower: émile", "already lower: émile"},
  };
  for (const auto& c : cases) EXPECT_EQ(LowerCase(c.text), c.lower) << c.text;
}

}  // namespace
}  // namespace vimo
