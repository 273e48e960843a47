// The WinHTTP transport against the reference API server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "net/client.h"
#include "net/transport_settings.h"
#include "support/blob.h"
#include "support/test_env.h"
#include "transfer/client.h"

namespace vimo::net {
namespace {

using test::BlobBytes;
using test::kBlobSize;

Request To(std::string url, std::string method = "GET", std::optional<std::string> body = std::nullopt) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

class WinHttpTransport : public testing::Test {
 protected:
  std::string url(const std::string& path) const { return base_ + path; }

  Result<ResponsePtr> get(const std::string& path, Headers headers = {}, Context ctx = Context::Background()) {
    Request r;
    r.url = url(path);
    r.headers = std::move(headers);
    r.ctx = std::move(ctx);
    return transport_->RoundTrip(r);
  }

  // Reads in small pieces, to cross the transport's buffer boundaries.
  static Result<std::string> ReadAll(Body& body) {
    std::string out;
    char buf[1000];
    for (;;) {
      auto n = body.read(buf, sizeof buf);
      if (!n) return Fail(n.error());
      if (*n == 0) return out;
      out.append(buf, *n);
    }
  }

  std::string base_ = test::RequiredEnv("VIMO_TEST_API_URL");
  std::shared_ptr<Transport> transport_ = NewTransport(TransportSettings{});
};

TEST_F(WinHttpTransport, StreamsTheWholeBody) {
  auto r = get("/installer/blob.bin");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)->status, 200);
  EXPECT_EQ((*r)->contentLength, kBlobSize);
  EXPECT_EQ((*r)->headers.get("content-length"), std::to_string(kBlobSize));
  auto body = ReadAll(*(*r)->body);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_TRUE(*body == BlobBytes(0, kBlobSize));
  EXPECT_EQ((*r)->body->read(nullptr, 0).value_or(99), 0u);
}

TEST_F(WinHttpTransport, RangesResumeAndPastTheEndIs416) {
  struct Case {
    std::string range;
    int status;
    std::int64_t from;  // expected body start, or -1 for no check
  } cases[] = {
      {"bytes=1000-", 206, 1000},
      {"bytes=" + std::to_string(kBlobSize - 1) + "-", 206, kBlobSize - 1},
      {"bytes=" + std::to_string(kBlobSize) + "-", 416, -1},
  };
  for (const auto& c : cases) {
    Headers h;
    h.set("Range", c.range);
    auto r = get("/installer/blob.bin", h);
    ASSERT_TRUE(r) << c.range << ": " << r.error().message();
    EXPECT_EQ((*r)->status, c.status) << c.range;
    if (c.from < 0) continue;
    EXPECT_EQ((*r)->headers.get("Content-Range"),
              "bytes " + std::to_string(c.from) + "-" + std::to_string(kBlobSize - 1) + "/" + std::to_string(kBlobSize));
    auto body = ReadAll(*(*r)->body);
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_TRUE(*body == BlobBytes(c.from, kBlobSize)) << c.range;
  }
}

TEST_F(WinHttpTransport, LeavesRedirectsToTheClientAndItsPolicy) {
  auto r = get("/installer");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)->status, 301);
  EXPECT_EQ((*r)->headers.get("Location"), "/installer/");

  auto followed = transfer::Client().send(To(url("/installer")));
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ((*followed)->status, 200);
  EXPECT_EQ((*followed)->request.url, url("/installer/"));

  Client refusing(transport_, [](const Request&, const std::vector<Request>&) { return Error::New("redirect refused"); });
  auto refused = refusing.send(To(url("/installer")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "GET \"" + url("/installer/") + "\": redirect refused");
}

TEST_F(WinHttpTransport, CancelWakesAReadOnAStalledBody) {
  // The server sends 65536 bytes of stall.bin, then holds the connection open.
  struct Case {
    const char* name;
    bool deadline;
    const char* message;
  } cases[] = {{"cancel", false, "context canceled"}, {"deadline", true, "context deadline exceeded"}};
  for (const auto& c : cases) {
    auto [ctx, cancel] = c.deadline ? WithTimeout(Context::Background(), std::chrono::milliseconds(300))
                                    : WithCancel(Context::Background());
    auto r = get("/installer/stall.bin", {}, ctx);
    ASSERT_TRUE(r) << r.error().message();
    std::promise<void> stalled;
    std::thread canceller;
    if (!c.deadline)
      canceller = std::thread([&, f = stalled.get_future()]() mutable {
        f.wait();
        cancel();
      });
    std::string got;
    char buf[4096];
    Result<std::size_t> n;
    bool signalled = false;
    while ((n = (*r)->body->read(buf, sizeof buf)) && *n > 0) {
      got.append(buf, *n);
      if (got.size() >= 65536 && !signalled) {
        signalled = true;
        stalled.set_value();
      }
    }
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(n) << c.name;
    EXPECT_EQ(n.error().message(), c.message) << c.name;
    EXPECT_EQ(got.size(), 65536u) << c.name;
    EXPECT_TRUE(got == BlobBytes(0, 65536)) << c.name;
    // The body stays closed for later reads.
    EXPECT_FALSE((*r)->body->read(buf, sizeof buf)) << c.name;
  }
}

TEST_F(WinHttpTransport, AnEndedContextSendsNothing) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto r = get("/installer/blob.bin", {}, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context canceled");
}

TEST_F(WinHttpTransport, ABodyCutShortIsAnError) {
  // The server closes the connection after 100000 bytes of drop.bin.
  auto r = get("/installer/drop.bin");
  ASSERT_TRUE(r) << r.error().message();
  auto body = ReadAll(*(*r)->body);
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().message().find("100000 of 1048576"), std::string::npos) << body.error().message();
}

TEST_F(WinHttpTransport, ReportsRefusedConnectionsAndBadRequests) {
  Request forged = To(url("/healthz"));
  forged.headers.set("X-Test", "a\r\nInjected: 1");
  struct Case {
    Request request;
    std::string message;
  } cases[] = {
      {To("http://127.0.0.1:1/"), "WinHTTP error 12029: cannot connect"},
      {To("ftp://127.0.0.1/"), "unsupported protocol scheme \"ftp\""},
      {To(url("/healthz"), "G T"), "invalid method \"G T\""},
      {forged, "invalid header field \"X-Test\""},
  };
  for (const auto& c : cases) {
    auto r = transport_->RoundTrip(c.request);
    ASSERT_FALSE(r) << c.request.url;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST_F(WinHttpTransport, SendsMethodBodyAndHeaders) {
  // HEAD answers the length without a body; a POST body reaches the server, which refuses it.
  auto head = transport_->RoundTrip(To(url("/installer/blob.bin"), "HEAD"));
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ((*head)->status, 200);
  EXPECT_EQ((*head)->contentLength, kBlobSize);
  auto rest = ReadAll(*(*head)->body);
  ASSERT_TRUE(rest) << rest.error().message();
  EXPECT_EQ(*rest, "");

  auto post = transport_->RoundTrip(To(url("/healthz"), "POST", "{}"));
  ASSERT_TRUE(post) << post.error().message();
  EXPECT_GE((*post)->status, 400);
}

TEST_F(WinHttpTransport, AnExtraCaFileIsRefusedRatherThanIgnored) {
  TransportSettings settings;
  settings.extraCaFile = "ca.pem";
  auto r = NewTransport(settings)->RoundTrip(To(url("/healthz")));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("extra CA file"), std::string::npos);
}

}  // namespace
}  // namespace vimo::net
