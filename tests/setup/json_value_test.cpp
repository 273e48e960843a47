#include "setup/json_value.h"

#include <cmath>
#include <optional>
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

// nlohmann refuses a number beyond a double and would fail the whole text; it decodes as an
// infinite float instead, and the positions of later errors stay as written.
TEST(DecodeFirstJsonValue, NumbersBeyondADoubleAreInfinite) {
  const double inf = HUGE_VAL;
  struct Case {
    std::string text;
    nlohmann::json want;
  } cases[] = {
      {"1e400", inf},
      {"-1E+400", -inf},
      {"[1e400,-0e-0,2e999,-0e-0]", {inf, -0.0, inf, -0.0}},  // the stand-in's own text stays
      {R"({"a":"1e400","b":1e400})", {{"a", "1e400"}, {"b", inf}}},
      {std::string(400, '9'), inf},
      {"1e-400", 0.0},
  };
  for (const auto& c : cases) {
    auto got = DecodeFirstJsonValue(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->dump(), c.want.dump()) << c.text;
    if (c.want.is_number_float()) {
      EXPECT_EQ(got->get<double>(), c.want.get<double>()) << c.text;
    }
  }
  // Only the number itself stands in: what follows it is still judged as written.
  for (const char* text : {"[1e400-5]", "[1e400.5]", "[1e400e1]"}) {
    auto got = DecodeFirstJsonValue(text);
    EXPECT_FALSE(got) << text;
  }
  auto after = DecodeFirstJsonValue("[1e400, x]");
  auto same = DecodeFirstJsonValue("[12345, x]");
  ASSERT_FALSE(after);
  ASSERT_FALSE(same);
  EXPECT_EQ(after.error().message(), same.error().message());
}

// The end of the first value, found from the text as it arrives byte by byte or at once; the
// prefix up to it decodes exactly as the whole text does.
TEST(FirstJsonValueEnd, FindsTheEndOfTheFirstValue) {
  struct Case {
    std::string text;
    std::optional<std::size_t> end;
  } cases[] = {
      {R"({"a":"}"} tail)", 9},
      {R"({"a":["]\"",{}]}{)", 16},
      {"[1,[2]]x", 7},
      {R"("a\"b" x)", 6},
      {R"("\\"x)", 4},
      {"  12 ", 5},
      {"-1e5]", 5},
      {"true,", 5},
      {"\xEF\xBB\xBF{}", 5},
      {"<html>", 1},
      {"}", 1},
      {"12", std::nullopt},
      {R"({"a":[)", std::nullopt},
      {R"("open)", std::nullopt},
      {" \n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FirstJsonValueEnd whole;
    EXPECT_EQ(whole.feed(c.text), c.end);
    FirstJsonValueEnd pieces;
    std::optional<std::size_t> end;
    for (std::size_t n = 0; n <= c.text.size() && !end; ++n) end = pieces.feed(std::string_view(c.text).substr(0, n));
    EXPECT_EQ(end, c.end);
    if (!c.end) continue;
    auto fromPrefix = DecodeFirstJsonValue(c.text.substr(0, *c.end));
    auto fromWhole = DecodeFirstJsonValue(c.text);
    ASSERT_EQ(fromPrefix.has_value(), fromWhole.has_value());
    if (fromWhole) {
      EXPECT_EQ(*fromPrefix, *fromWhole);
    } else {
      EXPECT_EQ(fromPrefix.error().message(), fromWhole.error().message());
    }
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
