// Each fault kind as a client meets it over loopback.
#include <nlohmann/json.hpp>

#include <chrono>

#include "raw_client.h"
#include "server_fixture.h"

namespace vimo::api_server::test {
namespace {

using vimo::test::WriteFile;

constexpr const char* kPackagePath = "/packages/VimoLauncher-1.0.0.msi";

class FaultInjectionTest : public ServerFixture {
 protected:
  // The body is "0,1,2,..." cut to exactly 10000 bytes. The counting numbers make neighbouring
  // stretches differ, so a slice taken from the wrong offset shows up in a comparison. The loop
  // may overshoot by part of a number, which the final resize trims.
  void SetUp() override {
    data_.reserve(10000);
    for (int i = 0; data_.size() < 10000; ++i) data_ += std::to_string(i) + ",";
    data_.resize(10000);
    WriteFile((packages() / "VimoLauncher-1.0.0.msi").string(), data_);
  }

  // Starts a server with `rules` given in their command-line form.
  ApiServer& startWith(std::initializer_list<const char*> rules) {
    // A rule that does not parse fails the test and is left out, so the server still starts with
    // the others.
    ApiServerOptions options;
    for (const char* rule : rules) {
      auto fault = ParseFault(rule);
      EXPECT_TRUE(fault) << rule;
      if (fault) options.faults.push_back(*fault);
    }
    return start(options);
  }

  std::string data_;
};

TEST_F(FaultInjectionTest, StatusAppliesToMatchingPathsOnly) {
  startWith({"/config:status=503", "/packages/:status=404"});
  struct Case {
    const char* path;
    int status;
  } cases[] = {
      {"/config", 503},
      {kPackagePath, 404},
      {"/healthz", 200},
  };
  auto cli = client();
  // "/healthz" matches neither prefix and shows that unmatched paths are answered as usual. The
  // faulted answers carry no body.
  for (const auto& c : cases) {
    auto res = cli.Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    if (c.status != 200) {
      EXPECT_EQ(res->body, "") << c.path;
    }
  }
}

TEST_F(FaultInjectionTest, RulesChangeWhileRunning) {
  auto& server = start();
  auto cli = client();
  EXPECT_EQ(cli.Get("/healthz")->status, 200);
  // setFaults replaces the whole list: the new rule takes effect on the next request, and the
  // empty list below restores the normal answer.
  server.setFaults({*ParseFault("*:status=503")});
  EXPECT_EQ(cli.Get("/healthz")->status, 503);
  EXPECT_EQ(cli.Get("/config")->status, 503);
  server.setFaults({});
  EXPECT_EQ(cli.Get("/healthz")->status, 200);
}

TEST_F(FaultInjectionTest, HealthFalse) {
  startWith({"/healthz:health-false"});
  auto res = client().Get("/healthz");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Both sides are parsed, so spacing in the JSON does not matter.
  EXPECT_EQ(nlohmann::json::parse(res->body), nlohmann::json::parse(R"({"ok":false})"));
}

TEST_F(FaultInjectionTest, IgnoreRangeAnswersTheWholeBody) {
  startWith({"/packages/:ignore-range"});
  // Were the range honoured, the answer would be 206 with 9900 bytes. Under this rule the request
  // is treated as if it had no Range header.
  auto res = client().Get(kPackagePath, {{"Range", "bytes=100-"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("Content-Range"));
  EXPECT_EQ(res->body, data_);
}

TEST_F(FaultInjectionTest, WrongLengthDeclaresAnOffLengthThenCloses) {
  struct Case {
    const char* rule;
    long long declared;
  } cases[] = {
      {"/packages/:wrong-length=100", 10100},
      {"/packages/:wrong-length=-100", 9900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    auto& server = startWith({c.rule});
    // The raw exchange is used because it exposes the declared length and the bytes received
    // separately, even when they disagree.
    auto exchange = RawGet(server.port(), kPackagePath);
    EXPECT_EQ(exchange.head.status, 200);
    EXPECT_EQ(exchange.head.contentLength(), c.declared);
    // Everything is sent, whatever was declared, and the connection ends after it.
    EXPECT_EQ(exchange.body, data_);
  }
}

TEST_F(FaultInjectionTest, WrongLengthAppliesToRanges) {
  startWith({"/packages/:wrong-length=5"});
  // The range holds 10 bytes, 9990 to 9999, and the fault adds 5 to give a declared 15.
  // Content-Range still states the true positions.
  auto exchange = RawGet(port(), kPackagePath, "Range: bytes=9990-\r\n");
  EXPECT_EQ(exchange.head.status, 206);
  EXPECT_EQ(exchange.head.header("content-range"), "bytes 9990-9999/10000");
  EXPECT_EQ(exchange.head.contentLength(), 15);
  EXPECT_EQ(exchange.body, data_.substr(9990));
}

TEST_F(FaultInjectionTest, DropAfterClosesEarly) {
  startWith({"/packages/:drop-after=1234"});
  // Even when the client would keep the connection: the server ends it.
  RawConnection connection(port());
  connection.send(std::string("GET ") + kPackagePath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto head = connection.readHead();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.contentLength(), 10000);
  // Reading to the end returns only because the server closes. The body stops at 1234 bytes
  // although the head declared 10000.
  EXPECT_EQ(connection.readToEnd(), data_.substr(0, 1234));
}

TEST_F(FaultInjectionTest, DropAfterCountsFromTheRangeStart) {
  startWith({"/packages/:drop-after=10"});
  auto exchange = RawGet(port(), kPackagePath, "Range: bytes=5000-\r\n");
  EXPECT_EQ(exchange.head.status, 206);
  // The headers are those of the whole range: the body falls short, as when a connection fails.
  EXPECT_EQ(exchange.head.header("content-range"), "bytes 5000-9999/10000");
  EXPECT_EQ(exchange.head.contentLength(), 5000);
  // Ten bytes are sent, counted from offset 5000 and not from the start of the file.
  EXPECT_EQ(exchange.body, data_.substr(5000, 10));
}

TEST_F(FaultInjectionTest, DropAfterLeavesShorterBodiesWhole) {
  startWith({"*:drop-after=1000"});
  auto res = client().Get("/healthz");
  ASSERT_TRUE(res);
  // This body is 11 bytes long, well under the limit of 1000, so the drop never happens.
  EXPECT_EQ(res->body, R"({"ok":true})");
}

TEST_F(FaultInjectionTest, StallAfterGoesQuietUntilTheServerStops) {
  auto& server = startWith({"/packages/:stall-after=4096"});
  RawConnection connection(port());
  connection.send(std::string("GET ") + kPackagePath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto head = connection.readHead();
  EXPECT_EQ(head.contentLength(), 10000);
  // Exactly the bytes before the stall are read first, so that the silence checked next is the
  // stall itself.
  EXPECT_EQ(connection.readBody(4096), data_.substr(0, 4096));
  // Nothing more comes, and the connection stays open: the client's wait runs out ...
  EXPECT_TRUE(connection.quietFor(std::chrono::milliseconds(300)));
  // ... and stopping the server does not wait for the stalled answer.
  server.stop();
  // Once the server has stopped, the connection ends without delivering any of the remaining 5904
  // bytes.
  EXPECT_EQ(connection.readToEnd(), "");
}

TEST_F(FaultInjectionTest, StalledClientTimesOut) {
  // A stall after 0 bytes withholds the body from its very first byte.
  startWith({"/config:stall-after=0"});
  auto cli = client();
  // The short timeout is what ends this request. It surfaces as a missing result and not as a
  // status.
  cli.set_read_timeout(std::chrono::milliseconds(300));
  auto res = cli.Get("/config");
  EXPECT_FALSE(res);
  // Other paths are not affected, on a new connection.
  EXPECT_EQ(client().Get("/healthz")->status, 200);
}

TEST_F(FaultInjectionTest, RateStillDeliversTheWholeBody) {
  startWith({"/packages/:rate=40000"});
  auto res = client().Get(kPackagePath, {{"Range", "bytes=2000-"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  // The 8000 bytes from offset 2000 must arrive complete. How long they take is not checked.
  EXPECT_EQ(res->body, data_.substr(2000));
}

TEST_F(FaultInjectionTest, KindsCombine) {
  // Rules of different kinds act together on one answer: the declared length is 10000 + 7, while
  // the body is cut after 100 bytes.
  startWith({"/packages/:wrong-length=7", "/packages/:drop-after=100", "*:rate=100000"});
  auto exchange = RawGet(port(), kPackagePath);
  EXPECT_EQ(exchange.head.contentLength(), 10007);
  EXPECT_EQ(exchange.body, data_.substr(0, 100));
}

}  // namespace
}  // namespace vimo::api_server::test
