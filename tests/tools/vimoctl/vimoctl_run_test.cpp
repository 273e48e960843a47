// `vimoctl run` over the fake platform: one valid JSON state per line, and its exit status.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "setup/service_fixture.h"
#include "setup/state_json.h"
#include "support/json_keys.h"
#include "support/scripted_server.h"

namespace vimo::setup::test {
namespace {

using vimo::test::KeysOf;

// The status stays -1 when the command could not be started or did not exit normally.
struct Outcome {
  int status = -1;
  std::vector<nlohmann::ordered_json> states;
};

class VimoctlRun : public ServiceTest {
 protected:
  // `extra` goes last on the command line, so a --config-url in it takes the place of the
  // fixture's. The shell splits it into words, and standard error is dropped so that only the
  // states are parsed.
  Outcome run(const std::string& extra) {
    std::string command = std::string(VIMOCTL_EXE) + " run --config-url " + server().listenUrl() +
                          "/config --cache '" + cache() + "' " + extra + " 2>/dev/null";
    Outcome out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::string text;
    char buf[4096];
    // Reads to the end before pclose waits, so the child cannot block on a full pipe.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // With exceptions off, a malformed line becomes a discarded value. It then fails the check
      // below with its text shown, instead of throwing out of the test.
      auto j = nlohmann::ordered_json::parse(line, nullptr, false);
      EXPECT_TRUE(j.is_object()) << line;
      out.states.push_back(j);
    }
    return out;
  }
};

TEST_F(VimoctlRun, PrintsEveryStateAndExitsByTheLastPhase) {
  const std::vector<std::string> keys = StateKeys();
  struct Case {
    const char* options;
    int status;
    const char* last;
  };
  // Status 0 goes with ready or completed, 3 with cancelled and 1 with error. A cancel at waiting
  // takes effect, while one at installing comes too late and the run still completes.
  for (const Case& c : {Case{"--fake-platform", 0, "ready"},
                        Case{"--fake-platform --operation install --keep-data false", 0, "completed"},
                        Case{"--fake-platform --mode update --ready", 0, "completed"},
                        Case{"--fake-platform --operation install --cancel-at waiting", 3, "cancelled"},
                        Case{"--fake-platform --operation install --cancel-at installing", 0, "completed"},
                        Case{"--fake-platform --config-url http://127.0.0.1:1/none", 1, "error"}}) {
    SCOPED_TRACE(c.options);
    auto out = run(c.options);
    EXPECT_EQ(out.status, c.status);
    // Has to stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(out.states.empty());
    // Every state carries the full set of keys, not just the last one.
    for (const auto& s : out.states) EXPECT_EQ(KeysOf(s), keys);
    EXPECT_EQ(out.states.back()["phase"], c.last);
  }
}

// A redirect to an address with a byte that is not UTF-8: the error quoting it still prints
// as JSON, the byte replaced, instead of aborting the tool.
TEST_F(VimoctlRun, AnErrorQuotingBytesThatAreNotUtf8StillPrints) {
  vimo::test::ScriptedServer redirecting([](const vimo::test::RequestHead& head, vimo::test::Connection& c) {
    if (head.target == "/config") {
      c.reply(302, "", {"Location: /\xFF"});
    } else {
      // Closing the connection makes the followed redirect fail, so the error has the odd address
      // to quote.
      c.close();
    }
  });
  auto out = run("--fake-platform --config-url " + redirecting.url("/config"));
  EXPECT_EQ(out.status, 1);
  ASSERT_FALSE(out.states.empty());
  EXPECT_EQ(out.states.back()["phase"], "error");
  const std::string error = out.states.back()["error"];
  // EF BF BD is U+FFFD in UTF-8, the replacement character that stands in for the byte FF.
  EXPECT_NE(error.find("/\xEF\xBF\xBD"), std::string::npos) << error;
  redirecting.stop();
  const auto requests = redirecting.requests();
  // Rules out an error raised before the redirected address was ever requested.
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.target != "/config"; }))
      << "the redirect was not followed";
}

// Without the switch the host platform runs: the end-to-end tests cover it.
TEST_F(VimoctlRun, RefusesBadOptions) {
  for (const char* options : {"--fake-platform --mode sideways", "--fake-platform --operation auto",
                              "--fake-platform --cancel-at nowhere", "--fake-platform --confirm maybe"}) {
    auto out = run(options);
    // Status 2 marks a bad command line, apart from the 1 of a run that failed. Nothing is printed
    // because no run has begun.
    EXPECT_EQ(out.status, 2) << options;
    EXPECT_TRUE(out.states.empty()) << options;
  }
}

}  // namespace
}  // namespace vimo::setup::test
