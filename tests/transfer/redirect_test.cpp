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

// Each target is judged whole, fragment included, before the hop is made.
TEST(Redirects, EachTargetMustPassTheAddressRule) {
  ScriptedServer target([](const RequestHead&, Connection& conn) { conn.reply(200, "here"); });
  const std::string local = "http://localhost:" + std::to_string(target.port()) + "/x";
  struct Case {
    std::string location;
    std::string refusal;  // empty: followed
  };
  const Case cases[] = {
      {local, ""},
      {"http://example.invalid/x", "HTTPS required"},
      {local + "#part", "invalid URL"},
      {"/x#part", "invalid URL"},
      {"http://user@localhost:" + std::to_string(target.port()) + "/x", "invalid URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    ScriptedServer server([&](const RequestHead&, Connection& conn) { conn.reply(301, "", {"Location: " + c.location}); });
    const std::size_t before = target.requests().size();
    auto got = Client().send(Get(server.url("/start")));
    if (c.refusal.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ((*got)->status, 200);
      EXPECT_EQ(target.requests().size(), before + 1);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().message().ends_with(": " + c.refusal)) << got.error().message();
      EXPECT_EQ(target.requests().size(), before);
      EXPECT_EQ(server.requests().size(), 1u);
    }
  }
}

// Without a policy a fragment is followed, but never sent.
TEST(Redirects, AFollowedFragmentIsNotSent) {
  ScriptedServer server([](const RequestHead& req, Connection& conn) {
    if (req.target == "/start")
      conn.reply(302, "", {"Location: /end#part"});
    else
      conn.reply(200, req.target);
  });
  auto got = net::Client(Client().transport(), nullptr).send(Get(server.url("/start")));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)->status, 200);
  EXPECT_EQ(server.requests().back().target, "/end");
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
