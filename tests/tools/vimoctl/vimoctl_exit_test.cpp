// vimoctl ends by itself, never by a signal, when it finishes while the router's losing health
// probes are still waiting for their origins: the probes are cancelled and joined first, so
// none of them is inside the TLS library while the process exits.
#include <gtest/gtest.h>

#include <csignal>

#include "routing/https_origin.h"
#include "support/child_process.h"

namespace vimo::routing {
namespace {

using namespace std::chrono_literals;

class VimoctlExitTest : public ::testing::Test {
 protected:
  VimoctlExitTest() { std::signal(SIGPIPE, SIG_IGN); }
  ~VimoctlExitTest() override {
    gate_.open();
    probes_.release();
  }

  test::TestCA ca_;
  test::Gate gate_;
  test::ProbeGroups probes_;
  test::HttpsOrigin origins_[3] = {{ca_, "1", gate_, probes_}, {ca_, "2", gate_, probes_}, {ca_, "3", gate_, probes_}};
};

TEST_F(VimoctlExitTest, EndsWithItsErrorWhileOtherProbesAreStillOpen) {
  // The first origin answers its probe at once and refuses the request; the other two
  // hold their health answers until the test ends.
  origins_[0].answerWho(404);
  test::HealthAnswer held;
  held.held = true;
  origins_[1].answerHealth(held);
  origins_[2].answerHealth(held);
  const std::string origins =
      origins_[0].address() + "," + origins_[1].address() + "," + origins_[2].address();

  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto child = test::ChildProcess::Start({
        .argv = {VIMOCTL_EXE, "manifest", "--ca-file", ca_.caFile(), "--origins", origins,
                 origins_[0].address() + "/v1/who"},
        // A sanitizer report must not pass for the command's own failure status.
        .env = {{"ASAN_OPTIONS", "exitcode=66"}, {"TSAN_OPTIONS", "exitcode=66"}},
        .quiet = true,
    });
    ASSERT_TRUE(child) << child.error().message();
    auto status = (*child)->wait(120s);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, 1) << "1 is the command's failure; 128 + N is death by signal N, 66 a sanitizer report";
  }
}

}  // namespace
}  // namespace vimo::routing
