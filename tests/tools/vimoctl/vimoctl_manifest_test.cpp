// `vimoctl manifest` in the test's own process against a loopback release service that answers
// 200 and then never finishes its body: the command ends by the manifest deadline, the same as
// the setup service's refresh uses.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "setup/config.h"
#include "support/scripted_server.h"
#include "tools/vimoctl/commands.h"
#include "transfer/client.h"

namespace vimo::ctl {
namespace {

using namespace std::chrono_literals;

TEST(VimoctlManifest, UsesTheServicesManifestDeadline) {
  ProgressView view(true, stdout);
  Env env{Context::Background(), view, transfer::Client(), {}};
  EXPECT_EQ(env.manifestDeadline, setup::Config{}.ManifestDeadline);
  EXPECT_EQ(env.manifestDeadline, 20s);
}

TEST(VimoctlManifest, BodyThatNeverEndsEndsByTheDeadline) {
  test::ScriptedServer server([](const test::RequestHead&, test::Connection& conn) {
    conn.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{ ");
    conn.hold();
  });
  auto [ctx, cancel] = WithCancel(Context::Background());
  ProgressView view(true, stdout);
  Env env{ctx, view, transfer::Client(), {}};
  env.manifestDeadline = 50ms;
  auto cl = ParseCommandLine({"manifest", server.url("/config")}, {}, {});
  ASSERT_TRUE(cl) << cl.error().message();

  std::promise<Error> ended;
  auto result = ended.get_future();
  std::thread command([&] { ended.set_value(Manifest(env, *cl)); });
  // Far beyond the deadline; past it the test's own cancel ends the command, and the test fails.
  bool byItself = result.wait_for(30s) == std::future_status::ready;
  if (!byItself) cancel();
  Error err = result.get();
  command.join();
  server.stop();

  EXPECT_TRUE(byItself);
  EXPECT_TRUE(err.is(errors::ContextDeadlineExceeded())) << err.message();
}

}  // namespace
}  // namespace vimo::ctl
