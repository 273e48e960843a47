/*
 * Checks the quoting of Windows arguments twice: against fixed expected texts, and by splitting a
 * whole built command line again and comparing the result with the original arguments.
 */
#include "app/windows_command_line.h"

#include <gtest/gtest.h>

namespace vimo::app {
namespace {

// Splits a command line's arguments the way CommandLineToArgvW does after the program name.
std::vector<std::string> splitLikeWindows(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        // Backslashes are special only in front of a quote. Three and a quote give one backslash
        // and a literal quote; two and a quote give one backslash, and the quote then opens or
        // closes quoting.
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg += '"';
            continue;
          }
          // Steps back so that the loop's own increment lands on the quote, which is then handled
          // as a delimiter.
          --i;
          continue;
        }
        arg.append(n, '\\');
        --i;
        continue;
      }
      if (c == '"') {
        // Inside quotes a doubled quote stands for one literal quote, and quoting goes on.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          ++i;
          continue;
        }
        quoted = !quoted;
        continue;
      }
      arg += c;
    }
    // Added even when empty, so that a bare pair of quotes yields an empty argument.
    out.push_back(arg);
  }
  return out;
}

TEST(WindowsCommandLine, Quoting) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--mode=update", "--mode=update"},
      {"", "\"\""},
      {"with blank", "\"with blank\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"a\\\\b", "a\\\\b"},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"\\\\server\\share", "\\\\server\\share"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(QuoteWindowsArgument(in), out) << in;
}

TEST(WindowsCommandLine, RoundTripsThroughTheUsualSplitting) {
  const std::vector<std::string> args = {"--runtime", "--mode=update", "--wait-pid=42", "with blank", "\"", "\"\"",
                                         "", "trailing\\", "in\\\"side", "\\\\\"", "ünï 安装", "a\tb"};
  const std::string line = WindowsCommandLine("C:\\Users\\A B\\VimoSetup.exe", args);
  // The program path goes through the same splitter, which works because it contains no quote.
  auto split = splitLikeWindows(line);
  ASSERT_FALSE(split.empty());
  EXPECT_EQ(split.front(), "C:\\Users\\A B\\VimoSetup.exe");
  EXPECT_EQ(std::vector<std::string>(split.begin() + 1, split.end()), args);
}

}  // namespace
}  // namespace vimo::app
