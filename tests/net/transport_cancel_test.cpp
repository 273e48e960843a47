// Ending a request early: through its context from another thread, by its deadline, or by the
// transport's limit on waiting for response headers. Also many threads sharing one transport.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "net/http.h"
#include "net/transport_settings.h"
#include "support/test_ca.h"
#include "transport_test_helpers.h"

namespace vimo::net {
namespace {

using test::Get;
using test::LoopbackServer;

// A server whose "/stall" never answers and whose "/trickle" sends one piece of body and then
// nothing more, both until the fixture ends. `arrived` is set once a "/stall" request is held.
struct StallingServer {
  // Fulfilled once, by the destructor. Every held handler waits on a shared future made from it.
  std::promise<void> release;
  std::promise<void> arrived;
  // Counts "/stall" requests only, and is raised before the handler signals arrived.
  std::atomic<int> requests{0};
  std::unique_ptr<LoopbackServer> server;

  StallingServer() {
    std::shared_future<void> released = release.get_future().share();
    server = std::make_unique<LoopbackServer>([this, released](httplib::Server& s) {
      // Each StallingServer can take one "/stall" request: a second would call set_value on a
      // promise that is already fulfilled, which throws.
      auto stall = [this, released](const httplib::Request&, httplib::Response& res) {
        ++requests;
        arrived.set_value();
        // Waits on a copy of its own, since several handler threads may wait for the same release.
        std::shared_future<void>(released).wait();
        res.set_content("late", "text/plain");
      };
      s.Get("/stall", stall).Post("/stall", stall);
      s.Get("/trickle", [released](const httplib::Request&, httplib::Response& res) {
        // Declares 1 MiB but writes only 5 bytes, so the client knows that more is due and keeps
        // waiting. The first call has offset 0 and sends "first"; the next has offset 5 and blocks
        // until the release, then returns false to give up the response.
        res.set_content_provider(1 << 20, "application/octet-stream",
                                 [released](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset == 0) return sink.write("first", 5);
                                   std::shared_future<void>(released).wait();
                                   return false;
                                 });
      });
    });
  }
  // Held handlers must return before the server can stop.
  ~StallingServer() {
    release.set_value();
    // Does nothing when the test has already reset the server.
    server.reset();
  }
};

TEST(TransportCancel, CancelInterruptsWaitForHeaders) {
  StallingServer server;
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto transport = NewTransport(test::LocalSettings());
  auto result =
      std::async(std::launch::async, [&] { return transport->RoundTrip(Get(server.server->url("/stall"), ctx)); });
  // Without this wait the cancel could come before the request was sent, and the test would not
  // cover the wait for headers.
  server.arrived.get_future().wait();
  cancel();
  auto resp = result.get();
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().is(errors::ContextCanceled())) << resp.error().message();
}

TEST(TransportCancel, CancelInterruptsBlockedRead) {
  StallingServer server;
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The pointer to the transport is a temporary that goes at the end of this statement, while the
  // body is read long after it.
  auto resp = NewTransport(test::LocalSettings())->RoundTrip(Get(server.server->url("/trickle"), ctx));
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  Body& body = *(*resp)->body;

  std::promise<void> gotFirst;
  auto reader = std::async(std::launch::async, [&]() -> Error {
    char buf[64];
    // first is true for one pass only, because gotFirst can be set just once. "first" may arrive
    // split over several reads, and the later ones must not signal again.
    for (bool first = true;; first = false) {
      auto n = body.read(buf, sizeof buf);
      if (!n) return n.error();
      // A clean end becomes an error of another kind, so that the check for ContextCanceled fails
      // instead of the loop spinning on zero-length reads.
      if (*n == 0) return Error::New("body ended");
      if (first) gotFirst.set_value();
    }
  });
  // The server sends nothing more, so the reader blocks (or is about to) until cancelled.
  gotFirst.get_future().wait();
  cancel();
  Error err = reader.get();
  EXPECT_TRUE(err.is(errors::ContextCanceled())) << err.message();
  // The cancellation sticks: a read begun after the failed one reports the same error.
  char buf[8];
  EXPECT_TRUE(body.read(buf, sizeof buf).error().is(errors::ContextCanceled()));
}

TEST(TransportCancel, DeadlineEndsRequest) {
  StallingServer server;
  // The handler is held until the fixture ends, so nothing but the 100 ms deadline can finish this
  // request.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  auto resp = NewTransport(test::LocalSettings())->RoundTrip(Get(server.server->url("/stall"), ctx));
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().is(errors::ContextDeadlineExceeded())) << resp.error().message();
}

TEST(TransportCancel, EndedContextSendsNothing) {
  StallingServer server;
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before RoundTrip is called, so the error alone proves little; the request count
  // below shows that the server was never asked.
  cancel();
  auto resp = NewTransport(test::LocalSettings())->RoundTrip(Get(server.server->url("/stall"), ctx));
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().is(errors::ContextCanceled())) << resp.error().message();
  server.server.reset();  // waits for any connection in progress
  EXPECT_EQ(server.requests.load(), 0);
}

TEST(TransportCancel, ResponseHeaderTimeout) {
  auto settings = test::LocalSettings();
  settings.responseHeaderTimeout = std::chrono::milliseconds(200);
  auto transport = NewTransport(settings);
  // Both cases go through one transport but get a fresh server, as a server can hold only one
  // "/stall". The POST uploads 102400 bytes first, to show that the limit also applies after a
  // body has been sent.
  for (bool withBody : {false, true}) {
    SCOPED_TRACE(withBody ? "POST" : "GET");
    StallingServer server;
    Request r = Get(server.server->url("/stall"));
    if (withBody) {
      r.method = "POST";
      r.body = std::string(100 << 10, 'x');
    }
    auto resp = transport->RoundTrip(r);
    ASSERT_FALSE(resp.has_value());
    EXPECT_EQ(resp.error().message(), "timeout awaiting response headers");
  }
}

TEST(TransportConcurrency, ManyThreadsShareOneTransport) {
  auto routes = [](httplib::Server& s) {
    s.Get("/item", [](const httplib::Request& req, httplib::Response& res) {
      int item = std::stoi(req.get_param_value("n"));
      // Length and letter both depend on the item, so a response handed to the wrong thread cannot
      // match. Item 45 gives 10045 bytes of 't', since 45 % 26 is 19.
      res.set_content(std::string(10000 + item, static_cast<char>('a' + item % 26)), "text/plain");
    });
  };
  test::TestCA ca;
  LoopbackServer plain(routes), secure(routes, ca);
  auto settings = test::LocalSettings();
  settings.extraCaFile = ca.caFile();
  auto transport = NewTransport(settings);

  constexpr int kThreads = 4, kEach = 20;
  std::vector<std::future<std::string>> workers;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the workers run. Thread 2 at i = 5
    // asks for item 45, and the threads together cover items 0 to 79 without overlap.
    workers.push_back(std::async(std::launch::async, [&, t]() -> std::string {
      for (int i = 0; i < kEach; ++i) {
        int item = t * kEach + i;
        // Odd items go over TLS and even ones in plain HTTP, so each thread keeps switching
        // between the two servers.
        const LoopbackServer& server = item % 2 ? secure : plain;
        auto resp = transport->RoundTrip(Get(server.url("/item?n=" + std::to_string(item))));
        if (!resp) return resp.error().message();
        auto body = ReadAtMost(*(*resp)->body, 1 << 20);
        if (!body) return body.error().message();
        if (body->data != std::string(10000 + item, static_cast<char>('a' + item % 26)))
          return "wrong body for item " + std::to_string(item);
      }
      // An empty string means success; a failure comes back as text for the main thread to report.
      return "";
    }));
  }
  for (auto& w : workers) EXPECT_EQ(w.get(), "");
}

}  // namespace
}  // namespace vimo::net
