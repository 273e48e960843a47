// Fault rules: their command-line form and which rule a request meets.
#include "tools/api-server/fault.h"

#include <gtest/gtest.h>

#include <set>

namespace vimo::api_server {
namespace {

TEST(ParseFault, ReadsEachKind) {
  struct Case {
    const char* text;
    const char* prefix;
    FaultKind kind;
    std::int64_t value;
  } cases[] = {
      {"*:status=503", "*", FaultKind::Status, 503},
      {"/config:status=100", "/config", FaultKind::Status, 100},
      {"/packages/:stall-after=4096", "/packages/", FaultKind::StallAfter, 4096},
      {"/packages/:stall-after=0", "/packages/", FaultKind::StallAfter, 0},
      {"/packages/:drop-after=10", "/packages/", FaultKind::DropAfter, 10},
      {"*:rate=1", "*", FaultKind::Rate, 1},
      {"/packages/:ignore-range", "/packages/", FaultKind::IgnoreRange, 0},
      {"/p:wrong-length=-12", "/p", FaultKind::WrongLength, -12},
      {"/p:wrong-length=+12", "/p", FaultKind::WrongLength, 12},
      {"/healthz:health-false", "/healthz", FaultKind::HealthFalse, 0},
      // The kind follows the last colon; the prefix may hold colons of its own.
      {"/a:b:status=500", "/a:b", FaultKind::Status, 500},
      {"/:drop-after=9223372036854775807", "/", FaultKind::DropAfter, INT64_MAX},
  };
  for (const auto& c : cases) {
    auto fault = ParseFault(c.text);
    ASSERT_TRUE(fault) << c.text << ": " << fault.error().message();
    EXPECT_EQ(fault->pathPrefix, c.prefix) << c.text;
    EXPECT_EQ(fault->kind, c.kind) << c.text;
    EXPECT_EQ(fault->value, c.value) << c.text;
  }
}

TEST(ParseFault, RefusesMalformedRules) {
  for (const char* bad : {
           "",
           "status=503",                        // no prefix
           ":status=503",                       // empty prefix
           "config:status=503",                 // prefix not a path
           "*:",                                // no kind
           "*:teapot",                          // unknown kind
           "*:STATUS=503",                      // kinds are lower case
           "*:status",                          // value missing
           "*:status=",                         // value empty
           "*:status=99",                       // not a status
           "*:status=600",                      // not a status
           "*:status=5O3",                      // not a number
           "*:status=503 ",                     // trailing space
           "*:stall-after=-1",                  // negative count
           "*:drop-after=1.5",                  // not whole
           "*:drop-after=99999999999999999999", // too large
           "*:rate=0",                          // would never send
           "*:wrong-length=0",                  // no fault at all
           "*:wrong-length=+-3",
           "*:wrong-length=+",
           "*:ignore-range=1",                  // takes no value
           "*:health-false=",
       }) {
    auto fault = ParseFault(bad);
    EXPECT_FALSE(fault) << '"' << bad << '"';
    if (!fault) {
      EXPECT_NE(fault.error().message().find(bad), std::string::npos) << fault.error().message();
    }
  }
}

// The usage lines come from the same table as the parser: each line's spelling is a rule that
// parses, each names a kind of its own, and the texts line up.
TEST(FaultKindsUsage, OneAlignedLinePerKind) {
  std::string usage = FaultKindsUsage("  ");
  std::set<FaultKind> kinds;
  std::size_t column = 0;
  for (std::size_t start = 0, end; start < usage.size(); start = end + 1) {
    end = usage.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = usage.substr(start, end - start);
    SCOPED_TRACE(line);
    ASSERT_TRUE(line.starts_with("  "));
    auto spellingEnd = line.find(' ', 2);
    std::string spelling = line.substr(2, spellingEnd - 2);
    auto eq = spelling.find('=');
    auto fault = ParseFault("*:" + (eq == std::string::npos ? spelling : spelling.substr(0, eq) + "=200"));
    ASSERT_TRUE(fault) << fault.error().message();
    EXPECT_TRUE(kinds.insert(fault->kind).second);
    auto help = line.find_first_not_of(' ', spellingEnd);
    if (column == 0) column = help;
    EXPECT_EQ(help, column);
    EXPECT_GE(help, spellingEnd + 2);
  }
  EXPECT_FALSE(kinds.empty());
}

TEST(PlanFaults, FirstMatchingRulePerKind) {
  std::vector<Fault> rules = {
      {"/packages/big", FaultKind::DropAfter, 10},
      {"/packages/", FaultKind::DropAfter, 20},
      {"/packages/", FaultKind::Rate, 500},
      {"*", FaultKind::Rate, 1000},
      {"*", FaultKind::Status, 503},
      {"/config", FaultKind::Status, 500},
      {"/healthz", FaultKind::HealthFalse, 0},
      {"/packages/", FaultKind::WrongLength, -3},
      {"/packages/", FaultKind::IgnoreRange, 0},
      {"/packages/", FaultKind::StallAfter, 7},
  };
  auto big = PlanFaults(rules, "/packages/big.msi");
  EXPECT_EQ(big.dropAfter, 10u);
  EXPECT_EQ(big.rate, 500u);
  EXPECT_EQ(big.status, 503);
  EXPECT_EQ(big.lengthDelta, -3);
  EXPECT_TRUE(big.ignoreRange);
  EXPECT_EQ(big.stallAfter, 7u);
  EXPECT_FALSE(big.healthFalse);

  auto other = PlanFaults(rules, "/packages/other.msi");
  EXPECT_EQ(other.dropAfter, 20u);

  auto config = PlanFaults(rules, "/config");
  EXPECT_EQ(config.status, 503);  // "*" comes first
  EXPECT_EQ(config.rate, 1000u);
  EXPECT_FALSE(config.dropAfter);
  EXPECT_EQ(config.lengthDelta, 0);
  EXPECT_FALSE(config.ignoreRange);

  EXPECT_TRUE(PlanFaults(rules, "/healthz").healthFalse);
  EXPECT_FALSE(PlanFaults({}, "/healthz").status);
}

TEST(PlanFaults, PrefixesMatchFromTheStart) {
  std::vector<Fault> rules = {{"/packages/", FaultKind::Status, 500}};
  EXPECT_TRUE(PlanFaults(rules, "/packages/a.msi").status);
  EXPECT_TRUE(PlanFaults(rules, "/packages/").status);
  EXPECT_FALSE(PlanFaults(rules, "/packages").status);
  EXPECT_FALSE(PlanFaults(rules, "/x/packages/a.msi").status);
}

}  // namespace
}  // namespace vimo::api_server
