#include "setup/json_value.h"

#include <string>

#include <gtest/gtest.h>

namespace vimo::setup {
namespace {

TEST(DecodeFirstJsonValue, BuildsTheWholeTree) {
  const std::string text = R"({"a":[1,-2,3.5,"s",true,false,null,{"b":[[],{}]}],"c":{"d":{"e":"f"}},"g":18446744073709551615})";
  auto got = DecodeFirstJsonValue(text);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, nlohmann::json::parse(text));
}

TEST(DecodeFirstJsonValue, StopsAfterTheFirstValue) {
  struct Case {
    std::string text;
    nlohmann::json want;
  } cases[] = {
      {R"({"a":1} garbage)", {{"a", 1}}},
      {R"({"a":1}{"a":2})", {{"a", 1}}},
      {"[1]]", {1}},
      {"\"s\"\xff\xfe", "s"},
      {"12 x", 12},
      {"  true\n\n{", true},
      {"null,", nullptr},
  };
  for (const auto& c : cases) {
    auto got = DecodeFirstJsonValue(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(DecodeFirstJsonValue, TextEndingInsideTheValueIsUnexpectedEOF) {
  for (const char* text : {"", " \n\t", "{", "[1", "[1,", R"({"a")", R"({"a":)", R"({"a":1)", R"({"a":1,)",
                           "tru", "nul", "\"abc", "\"\\", "\"\\u12", "\"\xc3", "-", "1.", "1e", "1e+",
                           R"({"a":[{"b":"c"})"}) {
    auto got = DecodeFirstJsonValue(text);
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(got.error().is(errors::UnexpectedEOF())) << text << ": " << got.error().message();
    EXPECT_EQ(got.error().message(), "unexpected EOF") << text;
  }
}

// Malformed text is reported on one line, without nlohmann's exception tag or the text of the
// offending token, and is not mistaken for truncation even when the fault is the last byte.
TEST(DecodeFirstJsonValue, MalformedTextGivesAShortSyntaxError) {
  const std::string longString = "\"" + std::string(1 << 20, 'a') + "\x01\"";
  for (const std::string& text : {std::string("x"), std::string(R"({"a":x)"), std::string(R"({"a" 1})"),
                                  std::string("[1,]"), std::string(R"({"a":1,})"), std::string("{1:2}"),
                                  std::string("\"a\nb\""), std::string("\"\\x\""), std::string("[1}"),
                                  longString}) {
    auto got = DecodeFirstJsonValue(text);
    ASSERT_FALSE(got) << text.substr(0, 20);
    const std::string& message = got.error().message();
    EXPECT_FALSE(got.error().is(errors::UnexpectedEOF())) << text.substr(0, 20);
    EXPECT_TRUE(message.starts_with("parse error at line ")) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
    EXPECT_EQ(message.find("last read"), std::string::npos) << message;
    EXPECT_LT(message.size(), 200u) << message;
  }
}

TEST(DecodeFirstJsonValue, SyntaxErrorNamesWhereAndWhat) {
  auto got = DecodeFirstJsonValue("{\"a\":\n  x}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "parse error at line 2, column 3: syntax error while parsing value - invalid literal");
}

TEST(DecodeFirstJsonValue, RefusesNestingBeyondTheLimit) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  auto deepest = DecodeFirstJsonValue(nested(kMaxJsonDepth, '[', ']'));
  EXPECT_TRUE(deepest) << deepest.error().message();

  std::string objects;
  for (std::size_t i = 0; i < kMaxJsonDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxJsonDepth, '}');
  auto deepestObjects = DecodeFirstJsonValue(objects);
  EXPECT_TRUE(deepestObjects) << deepestObjects.error().message();

  // Also when the text is cut off deeper down: the depth is refused before the end is seen.
  for (const std::string& text : {nested(kMaxJsonDepth + 1, '[', ']'), std::string(kMaxJsonDepth + 1, '['),
                                  "{\"a\":" + nested(kMaxJsonDepth, '[', ']') + "}"}) {
    auto got = DecodeFirstJsonValue(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "exceeded max depth");
  }
}

}  // namespace
}  // namespace vimo::setup
