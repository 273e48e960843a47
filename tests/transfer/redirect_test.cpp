// Redirects go through the client's policy: at most four hops, each to an accepted address.
#include <gtest/gtest.h>

#include "support/scripted_server.h"
#include "transfer/client.h"

namespace vimo::transfer {
namespace {

using test::Connection;
using test::RequestHead;
using test::ScriptedServer;

// "/hop/N" redirects to "/hop/N-1"; "/hop/0" answers "done".
ScriptedServer HopServer() {
  return ScriptedServer([](const RequestHead& req, Connection& conn) {
    if (req.target == "/hop/0") {
      conn.reply(200, "done");
      return;
    }
    int n = std::stoi(req.target.substr(5));
    conn.reply(302, "", {"Location: /hop/" + std::to_string(n - 1)});
  });
}

net::Request Get(const std::string& url) {
  net::Request r;
  r.url = url;
  return r;
}

TEST(Redirects, FourHopsAreFollowedAndAFifthFails) {
  auto server = HopServer();
  auto client = Client();

  auto four = client.send(Get(server.url("/hop/4")));
  ASSERT_TRUE(four) << four.error().message();
  EXPECT_EQ((*four)->status, 200);
  EXPECT_EQ((*four)->request.url, server.url("/hop/0"));

  auto five = client.send(Get(server.url("/hop/5")));
  ASSERT_FALSE(five);
  EXPECT_TRUE(five.error().message().ends_with(": too many redirects")) << five.error().message();
}

TEST(Redirects, PlainHttpOnlyToLoopbackNames) {
  ScriptedServer target([](const RequestHead&, Connection& conn) { conn.reply(200, "here"); });
  std::string local = "http://localhost:" + std::to_string(target.port()) + "/x";
  ScriptedServer server([&](const RequestHead& req, Connection& conn) {
    conn.reply(301, "", {"Location: " + std::string(req.target == "/away" ? "http://example.invalid/x" : local)});
  });

  auto refused = Client().send(Get(server.url("/away")));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().ends_with(": HTTPS required")) << refused.error().message();

  auto followed = Client().send(Get(server.url("/local")));
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ((*followed)->status, 200);
  EXPECT_EQ(target.requests().size(), 1u);
}

// A refused hop quotes its address: however long the Location, the error stays a line.
TEST(Redirects, AnErrorQuotesAHugeAddressCapped) {
  const std::string path = "/" + std::string(60 << 10, 'p');
  ScriptedServer server([&](const RequestHead& req, Connection& conn) {
    if (req.target == "/start") {
      conn.reply(302, "", {"Location: http://example.invalid" + path});
    } else {
      conn.close();
    }
  });
  auto got = Client().send(Get(server.url("/start")));
  ASSERT_FALSE(got);
  const std::string& message = got.error().message();
  EXPECT_LE(message.size(), 512u) << message.substr(0, 100);
  EXPECT_TRUE(message.starts_with("GET \"http://example.invalid/ppp")) << message.substr(0, 100);
  EXPECT_TRUE(message.ends_with(": HTTPS required")) << message.substr(message.size() - 100);
}

}  // namespace
}  // namespace vimo::transfer
