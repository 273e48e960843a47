/*
 * Checks how ParseSecondStart reads the mode and the process id from another start's arguments,
 * including malformed, repeated and oversized values.
 */
#include "app/second_start.h"

#include <gtest/gtest.h>

namespace vimo::app {
namespace {

TEST(SecondStartArguments, Table) {
  struct Case {
    std::vector<std::string> args;
    std::string mode;
    std::uint64_t pid;
  };
  // For both options a later usable value replaces an earlier one. A process id is read from its
  // leading digits: "12abc" gives 12 and "0x10" gives 0. Without a leading digit the value is
  // ignored, so 5 followed by "x9" stays 5, and a number too large for 64 bits becomes UINT64_MAX.
  // An empty mode does count and replaces the default "auto".
  const std::vector<Case> cases = {
      {{}, "auto", 0},
      {{"--runtime", "--mode=update", "--wait-pid=1234"}, "update", 1234},
      {{"--mode="}, "", 0},
      {{"--mode", "update"}, "auto", 0},
      {{"--wait-pid", "42"}, "auto", 0},
      {{"-mode=update", "--MODE=repair"}, "auto", 0},
      {{"--mode=update", "--mode=repair"}, "repair", 0},
      {{"--mode=\"update\""}, "\"update\"", 0},
      {{"--mode= update"}, " update", 0},
      {{"--mode=up date", "--wait-pid=7"}, "up date", 7},
      {{"--mode=更新"}, "更新", 0},
      {{"--wait-pid=12abc"}, "auto", 12},
      {{"--wait-pid=5", "--wait-pid="}, "auto", 5},
      {{"--wait-pid=5", "--wait-pid=x9"}, "auto", 5},
      {{"--wait-pid=5", "--wait-pid= 9"}, "auto", 5},
      {{"--wait-pid=5", "--wait-pid=-9"}, "auto", 5},
      {{"--wait-pid=5", "--wait-pid=0"}, "auto", 0},
      {{"--wait-pid=0x10"}, "auto", 0},
      {{"--wait-pid=007"}, "auto", 7},
      {{"--wait-pid=4294967295"}, "auto", 4294967295ULL},
      {{"--wait-pid=4294967296"}, "auto", 4294967296ULL},
      {{"--wait-pid=18446744073709551615"}, "auto", UINT64_MAX},
      {{"--wait-pid=99999999999999999999999999"}, "auto", UINT64_MAX},
      {{"--wait-pid=99999999999999999999999999", "--wait-pid=3"}, "auto", 3},
      {{"--", "--mode=install"}, "install", 0},
  };
  for (const auto& c : cases) {
    // Brackets keep blanks and empty arguments visible in a failure message.
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    SecondStart start = ParseSecondStart(c.args);
    EXPECT_EQ(start.mode, c.mode);
    EXPECT_EQ(start.pid, c.pid);
  }
}

}  // namespace
}  // namespace vimo::app
