/*
 * Feeds argument lists to ParseCommandLine and checks which of its three results comes back:
 * parsed options, a help request or a failure with a message. The parser is given the service
 * origin and derives both default addresses from it, so the tests need no built-in host. It checks
 * syntax and number range only; whether a mode exists or a process id fits 32 bits is left to its
 * caller. UsageText is checked for the same options and defaults.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace vimo::app {
namespace {

const std::string kOrigin = "https://api.example.test";

// The defaults are what an empty command line gives, so a row names only the fields up to the last
// one it changes. The fields are filled by position: a row that sets pid must also spell out mode
// and runtime.
struct Case {
  std::vector<std::string> args;
  std::string mode = "auto";
  bool runtime = false;
  // 64 bits wide, as in the parser: 4294967296 is accepted here and refused later by Entry.
  std::uint64_t pid = 0;
  std::string uiURL = kOrigin + "/installer/";
  std::string configURL = kOrigin + "/config";
};

TEST(CommandLineParse, AcceptedForms) {
  // One or two dashes mean the same, a value may follow "=" or be the next argument, and the last
  // of repeated options wins. An empty mode passes. Process ids follow their prefix: 0x10 is 16,
  // 0X1f is 16 + 15 = 31, 0o17 and 017 are both 8 + 7 = 15, 0b101 is 5. In the row "--mode",
  // "--runtime" the second word is used up as the value, so runtime stays false.
  const std::vector<Case> cases = {
      {{}},
      {{"--mode=update"}, "update"},
      {{"-mode=update"}, "update"},
      {{"--mode", "repair"}, "repair"},
      {{"-mode", "install"}, "install"},
      {{"--mode="}, ""},
      {{"--mode", "--runtime"}, "--runtime"},  // a value may look like an option
      {{"--mode=a=b"}, "a=b"},
      {{"--mode=one", "--mode=two"}, "two"},
      {{"--runtime"}, "auto", true},
      {{"-runtime"}, "auto", true},
      {{"--runtime=true"}, "auto", true},
      {{"-runtime=false"}, "auto", false},
      {{"--runtime", "--runtime=0"}, "auto", false},
      {{"--runtime", "update"}, "auto", true},  // a flag never takes the next argument
      {{"--wait-pid=42"}, "auto", false, 42},
      {{"--wait-pid", "0x10"}, "auto", false, 16},
      {{"--wait-pid=0X1f"}, "auto", false, 31},
      {{"--wait-pid=0o17"}, "auto", false, 15},
      {{"--wait-pid=017"}, "auto", false, 15},
      {{"--wait-pid=0b101"}, "auto", false, 5},
      {{"--wait-pid=0"}, "auto", false, 0},
      {{"--wait-pid=4294967296"}, "auto", false, 4294967296ULL},
      {{"--wait-pid=18446744073709551615"}, "auto", false, UINT64_MAX},
      {{"--ui-url=http://127.0.0.1:1/x/", "--config-url", "http://127.0.0.1:1/c"},
       "auto",
       false,
       0,
       "http://127.0.0.1:1/x/",
       "http://127.0.0.1:1/c"},
      // Parsing stops at "--" and at the first non-option; what follows is not read.
      {{"--mode=update", "--", "--mode=bogus", "--nope"}, "update"},
      {{"--mode=update", "extra", "--mode=repair"}, "update"},
      {{"-", "--mode=repair"}, "auto"},
      {{"--runtime", "--"}, "auto", true},
  };
  for (const auto& c : cases) {
    // The brackets keep empty arguments and stray spaces visible in a failure message.
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    auto outcome = ParseCommandLine(c.args, kOrigin);
    // Must be fatal: std::get on another alternative would throw.
    ASSERT_TRUE(std::holds_alternative<ParsedOptions>(outcome));
    const auto& p = std::get<ParsedOptions>(outcome);
    EXPECT_EQ(p.mode, c.mode);
    EXPECT_EQ(p.runtime, c.runtime);
    EXPECT_EQ(p.waitPID, c.pid);
    EXPECT_EQ(p.uiURL, c.uiURL);
    EXPECT_EQ(p.configURL, c.configURL);
  }
}

TEST(CommandLineParse, TruthValues) {
  for (std::string t : {"1", "t", "T", "true", "TRUE", "True"}) {
    auto outcome = ParseCommandLine({"--runtime=" + t}, kOrigin);
    ASSERT_TRUE(std::holds_alternative<ParsedOptions>(outcome)) << t;
    EXPECT_TRUE(std::get<ParsedOptions>(outcome).runtime) << t;
  }
  for (std::string f : {"0", "f", "F", "false", "FALSE", "False"}) {
    // A plain --runtime goes first so that the false value has something to undo; alone it would
    // pass even if ignored, because false is the default.
    auto outcome = ParseCommandLine({"--runtime", "--runtime=" + f}, kOrigin);
    ASSERT_TRUE(std::holds_alternative<ParsedOptions>(outcome)) << f;
    EXPECT_FALSE(std::get<ParsedOptions>(outcome).runtime) << f;
  }
}

// Parsing ends at the help word: valid options before it do not matter, and the unknown --nope
// after it is never reported.
TEST(CommandLineParse, HelpRequests) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--h"}, {"-help"}, {"--help"}, {"--mode=update", "-h"}, {"-h", "--nope"}}) {
    EXPECT_TRUE(std::holds_alternative<HelpRequest>(ParseCommandLine(args, kOrigin))) << args[0];
  }
  // Past the end of the options a help word is just an argument.
  EXPECT_TRUE(std::holds_alternative<ParsedOptions>(ParseCommandLine({"--", "-h"}, kOrigin)));
}

TEST(CommandLineParse, Rejections) {
  // Messages name the option with one dash, however many were typed, and names are case-sensitive.
  // A value that is no number gives "parse error": 08 is read as octal, which has no digit 8, and
  // signs, underscores and trailing spaces are not accepted. A well-formed number that is too
  // large gives "value out of range": 18446744073709551616 and 0x10000000000000000 are both 2^64,
  // one above the largest value.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"--Mode=update"}, "flag provided but not defined: -Mode"},
      {{"--mode"}, "flag needs an argument: -mode"},
      {{"--wait-pid"}, "flag needs an argument: -wait-pid"},
      {{"---mode=x"}, "bad flag syntax: ---mode=x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--runtime=yes"}, "invalid boolean value \"yes\" for -runtime"},
      {{"--runtime="}, "invalid boolean value \"\" for -runtime"},
      {{"--wait-pid=abc"}, "invalid value \"abc\" for flag -wait-pid: parse error"},
      {{"--wait-pid="}, "invalid value \"\" for flag -wait-pid: parse error"},
      {{"--wait-pid=-1"}, "invalid value \"-1\" for flag -wait-pid: parse error"},
      {{"--wait-pid=+1"}, "invalid value \"+1\" for flag -wait-pid: parse error"},
      {{"--wait-pid=0x"}, "invalid value \"0x\" for flag -wait-pid: parse error"},
      {{"--wait-pid=08"}, "invalid value \"08\" for flag -wait-pid: parse error"},
      {{"--wait-pid=0b2"}, "invalid value \"0b2\" for flag -wait-pid: parse error"},
      {{"--wait-pid=1_000"}, "invalid value \"1_000\" for flag -wait-pid: parse error"},
      {{"--wait-pid=12 "}, "invalid value \"12 \" for flag -wait-pid: parse error"},
      {{"--wait-pid=18446744073709551616"},
       "invalid value \"18446744073709551616\" for flag -wait-pid: value out of range"},
      {{"--wait-pid=0x10000000000000000"},
       "invalid value \"0x10000000000000000\" for flag -wait-pid: value out of range"},
  };
  for (const auto& [args, message] : cases) {
    auto outcome = ParseCommandLine(args, kOrigin);
    ASSERT_TRUE(std::holds_alternative<ParseFailure>(outcome)) << args[0];
    EXPECT_EQ(std::get<ParseFailure>(outcome).message, message);
  }
}

TEST(CommandLineUsage, ListsEveryOptionWithUsageAndDefault) {
  const std::string usage = UsageText(kOrigin);
  // Each text is searched for on its own, so the order of the options is not fixed by this test,
  // but the line break and the eight spaces before each description are.
  for (const char* expected : {
           "--mode string\n        auto, install, update, repair, uninstall (default \"auto\")",
           "--runtime\n        internal maintenance process (default false)",
           "--ui-url string\n        cloud setup page (default \"https://api.example.test/installer/\")",
           "--config-url string\n        release service (default \"https://api.example.test/config\")",
           "--wait-pid uint\n        launcher process to wait for (default 0)",
       }) {
    EXPECT_NE(usage.find(expected), std::string::npos) << expected;
  }
  EXPECT_NE(usage.back(), '\n');
}

}  // namespace
}  // namespace vimo::app
