// One exchange over loopback HTTP/1.1: what goes out, what comes back, and how the body streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "body_pattern.h"
#include "free_port.h"
#include "loopback_server.h"
#include "net/http.h"
#include "net/transport_settings.h"
#include "support/scripted_server.h"
#include "transport_test_helpers.h"

namespace vimo::net {
namespace {

using test::Get;
using test::LoopbackServer;
using test::ReadAll;
using ::testing::HasSubstr;

// 8 MiB, or 8388608 bytes: large enough to need many reads at the step sizes used below.
constexpr std::size_t kLarge = 8 << 20;

// Answers with size bytes of the test pattern, either with a declared length or chunked. The
// provider is called again with the offset reached so far and sends at most 64 KiB a time, so
// kLarge takes 128 pieces, while a size of 1000 is sent as one piece of 1000.
void ServePattern(httplib::Response& res, std::size_t size, bool chunked) {
  auto piece = [size](std::size_t offset, httplib::DataSink& sink) {
    std::string data = test::Pattern(offset, std::min<std::size_t>(64 << 10, size - offset));
    return sink.write(data.data(), data.size());
  };
  if (chunked) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [size, piece](std::size_t offset, httplib::DataSink& sink) {
                                       // A chunked body has no declared length to stop at, so the
                                       // provider is called once more at offset == size and must
                                       // say that it is done. The fixed-length branch needs no
                                       // such step.
                                       if (offset == size) sink.done();
                                       return offset == size || piece(offset, sink);
                                     });
  } else {
    res.set_content_provider(
        size, "application/octet-stream",
        [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) { return piece(offset, sink); });
  }
}

// Reads the body `step` bytes at a time, checking each byte against the pattern.
Result<std::size_t> ReadPattern(Body& body, std::size_t step) {
  std::vector<char> buf(step);
  std::size_t total = 0;
  for (;;) {
    auto n = body.read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    // Zero bytes without an error is the end of the body, so the total is returned for the caller
    // to compare.
    if (*n == 0) return total;
    // total is the position in the body of buf[0]. After 1000 bytes, buf[5] is checked against
    // PatternByte(1005), so lost, repeated or reordered data shows up as a wrong byte with its
    // position.
    for (std::size_t i = 0; i < *n; ++i)
      if (buf[i] != test::PatternByte(total + i)) return Fail("wrong byte at " + std::to_string(total + i));
    total += *n;
  }
}

TEST(TransportExchange, SendsMethodAndBodyWithoutCurlDefaults) {
  LoopbackServer server([](httplib::Server& s) {
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      // "-" stands for a header that was not sent, which keeps it apart from one sent with an
      // empty value.
      auto header = [&](const char* name) { return req.has_header(name) ? req.get_header_value(name) : "-"; };
      res.set_content(req.method + "|" + req.body + "|length=" + header("Content-Length") + "|type=" +
                          header("Content-Type") + "|accept=" + header("Accept") + "|expect=" + header("Expect"),
                      "text/plain");
    };
    s.Get("/echo", echo)
        .Post("/echo", echo)
        .Put("/echo", echo)
        .Patch("/echo", echo)
        .Delete("/echo", echo)
        .Options("/echo", echo);
  });
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string seen;
  };
  const Case cases[] = {
      {"GET", std::nullopt, "GET||length=-|type=-|accept=-|expect=-"},
      {"POST", "payload", "POST|payload|length=7|type=-|accept=-|expect=-"},
      {"PUT", "put body", "PUT|put body|length=8|type=-|accept=-|expect=-"},
      {"PATCH", "", "PATCH||length=0|type=-|accept=-|expect=-"},
      {"DELETE", std::nullopt, "DELETE||length=-|type=-|accept=-|expect=-"},
      {"OPTIONS", std::nullopt, "OPTIONS||length=-|type=-|accept=-|expect=-"},
  };
  // Shared by the cases, so anything left over from one request would show in the next. DELETE,
  // for instance, follows PATCH and must carry no length.
  auto transport = NewTransport(test::LocalSettings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Request r = Get(server.url("/echo"));
    r.method = c.method;
    r.body = c.body;
    auto resp = transport->RoundTrip(r);
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    EXPECT_EQ((*resp)->status, 200);
    EXPECT_EQ(ReadAll(*(*resp)->body), c.seen);
  }
}

TEST(TransportExchange, SendsCallerHeadersAndHostOverride) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
      std::string custom;
      // Reads the values one by one, in order. Two separate fields give "one;two;", whereas a
      // single joined field would give "one, two;".
      for (std::size_t i = 0; i < req.get_header_value_count("X-Custom"); ++i)
        custom += req.get_header_value("X-Custom", i) + ";";
      res.set_content(
          "host=" + req.get_header_value("Host") + " accept=" + req.get_header_value("Accept") + " custom=" + custom,
          "text/plain");
    });
  });
  Request r = Get(server.url("/headers"));
  // Three hosts compete here: the one in the URL, this field and the "Host" header added below.
  // This field must win, and the header must not be sent as a second Host.
  r.host = "files.example.test:8080";
  r.headers.add("Host", "ignored.example.test");
  r.headers.add("Accept", "text/plain");
  r.headers.add("X-Custom", "one");
  r.headers.add("X-Custom", "two");
  auto resp = NewTransport(test::LocalSettings())->RoundTrip(r);
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_EQ(ReadAll(*(*resp)->body), "host=files.example.test:8080 accept=text/plain custom=one;two;");
}

TEST(TransportExchange, ReturnsStatusAndHeadersAsReceived) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_header("X-Zeta", "last");
      res.set_header("x-alpha", "first");
      res.set_header("X-Multi", "one");
      res.set_header("X-Multi", "two");
      res.set_content("nope", "text/plain");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/missing", 302); });
  });
  auto transport = NewTransport(test::LocalSettings());

  auto resp = transport->RoundTrip(Get(server.url("/missing")));
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  // The raw fields keep the case the server used, so "x-alpha" is looked for in lower case. Lookup
  // through values() ignores case, and finds both X-Multi entries in the order they came.
  const auto& fields = (*resp)->headers.fields();
  EXPECT_EQ((*resp)->status, 404);
  EXPECT_THAT(fields, ::testing::Contains(std::pair<std::string, std::string>("X-Zeta", "last")));
  EXPECT_THAT(fields, ::testing::Contains(std::pair<std::string, std::string>("x-alpha", "first")));
  EXPECT_EQ((*resp)->headers.values("x-multi"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ((*resp)->contentLength, 4);
  EXPECT_EQ((*resp)->request.url, server.url("/missing"));
  EXPECT_EQ(ReadAll(*(*resp)->body), "nope");

  // A redirect is handed back, not followed.
  auto moved = transport->RoundTrip(Get(server.url("/moved")));
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  EXPECT_EQ((*moved)->status, 302);
  // The Location value is left as the server sent it, relative, and not resolved against the
  // request's URL.
  EXPECT_EQ((*moved)->headers.get("Location"), "/missing");
}

TEST(TransportExchange, HeadDeclaresLengthWithoutBody) {
  LoopbackServer server([](httplib::Server& s) {
    // httplib answers HEAD through the GET route, so the head declares 1000 bytes and none follow.
    s.Get("/file", [](const httplib::Request&, httplib::Response& res) { ServePattern(res, 1000, false); });
  });
  Request r = Get(server.url("/file"));
  r.method = "HEAD";
  auto resp = NewTransport(test::LocalSettings())->RoundTrip(r);
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_EQ((*resp)->status, 200);
  EXPECT_EQ((*resp)->contentLength, 1000);
  char buf[16];
  auto n = (*resp)->body->read(buf, sizeof buf);
  ASSERT_TRUE(n.has_value()) << n.error().message();
  // The missing 1000 bytes are not an error for HEAD: the first read reports a normal end, unlike
  // the cut-off bodies in BodyCutShortIsUnexpectedEOF.
  EXPECT_EQ(*n, 0u);
}

TEST(TransportExchange, SkipsInterimResponse) {
  // The server answers "Expect: 100-continue" with an interim 100 before the final response.
  LoopbackServer server([](httplib::Server& s) {
    s.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content("got " + req.body, "text/plain");
    });
  });
  Request r = Get(server.url("/upload"));
  r.method = "POST";
  r.body = "content";
  r.headers.add("Expect", "100-continue");
  auto resp = NewTransport(test::LocalSettings())->RoundTrip(r);
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_EQ((*resp)->status, 201);
  // "got " and "content" make 4 + 7 = 11 bytes. Status and headers must both come from the final
  // response, with nothing kept from the interim 100.
  EXPECT_EQ((*resp)->headers.get("Content-Length"), "11");
  EXPECT_EQ(ReadAll(*(*resp)->body), "got content");
}

TEST(TransportExchange, StreamsLargeBodyInSmallReads) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/fixed", [](const httplib::Request&, httplib::Response& res) { ServePattern(res, kLarge, false); });
    s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) { ServePattern(res, kLarge, true); });
  });
  struct Case {
    std::string path;
    // What contentLength should report: -1 when the length is unknown, as it is for a chunked
    // response.
    std::int64_t declared;
    std::size_t step;
  };
  const Case cases[] = {
      {"/fixed", static_cast<std::int64_t>(kLarge), 1000},
      {"/chunked", -1, 1000},
      {"/fixed", static_cast<std::int64_t>(kLarge), 300 << 10},  // larger than one curl chunk
  };
  auto transport = NewTransport(test::LocalSettings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " step " + std::to_string(c.step));
    auto resp = transport->RoundTrip(Get(server.url(c.path)));
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    EXPECT_EQ((*resp)->contentLength, c.declared);
    auto read = ReadPattern(*(*resp)->body, c.step);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    // ReadPattern also succeeds on a body that ends early but matches so far, so the total has to
    // be checked too.
    EXPECT_EQ(*read, kLarge);
  }
}

TEST(TransportExchange, BodyCutShortIsUnexpectedEOF) {
  // The server sends ten bytes, then drops the connection.
  LoopbackServer server([](httplib::Server& s) {
    // Writes at offset 0 only. The next call comes with offset 10 and returns false, which makes
    // the server give up: 990 bytes short of the declared length in one route, without the closing
    // chunk in the other.
    auto first = [](std::size_t offset, httplib::DataSink& sink) {
      return offset == 0 && sink.write("0123456789", 10);
    };
    s.Get("/declared", [first](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "text/plain", [first](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        return first(offset, sink);
      });
    });
    s.Get("/chunked", [first](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", first);
    });
  });
  auto transport = NewTransport(test::LocalSettings());
  for (const std::string path : {"/declared", "/chunked"}) {
    SCOPED_TRACE(path);
    auto resp = transport->RoundTrip(Get(server.url(path)));
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    std::string got;
    char buf[4];
    // Declared outside the loop because the result that ends it is examined below. The loop stops
    // on an error or on zero bytes, and only the error is right here.
    Result<std::size_t> n;
    while ((n = (*resp)->body->read(buf, sizeof buf)) && *n > 0) got.append(buf, *n);
    ASSERT_FALSE(n.has_value());
    EXPECT_TRUE(n.error().is(errors::UnexpectedEOF())) << n.error().message();
    // What arrived before the cut is still delivered. With a 4-byte buffer that takes at least
    // three reads before the error appears.
    EXPECT_EQ(got, "0123456789");
  }
}

TEST(TransportExchange, ReusesIdleConnectionAndRecoversFromAbandonedBody) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      // The client's port as the server sees it identifies the connection: the same number on two
      // requests means that the second reused the first one's connection.
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    s.Get("/large", [](const httplib::Request&, httplib::Response& res) { ServePattern(res, kLarge, false); });
  });
  auto transport = NewTransport(test::LocalSettings());
  auto port = [&] {
    auto resp = transport->RoundTrip(Get(server.url("/port")));
    EXPECT_TRUE(resp.has_value()) << resp.error().message();
    // The body is read to its end, which leaves the connection free for the next request.
    return resp ? ReadAll(*(*resp)->body) : std::string();
  };
  std::string first = port();
  // A failed request also yields an empty string, so without this check two failures would compare
  // equal and pass as reuse.
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(port(), first);

  // Abandoning a body midway must not leave its half-read connection for the next request.
  {
    auto resp = transport->RoundTrip(Get(server.url("/large")));
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    // Takes at most 100 bytes of the 8 MiB, so most of the body is still unread when it is closed.
    char buf[100];
    ASSERT_TRUE((*resp)->body->read(buf, sizeof buf).has_value());
    // close() gives back an error value that tests false when there is none. Closing twice is
    // allowed, while reading after a close fails.
    EXPECT_FALSE((*resp)->body->close());
    EXPECT_FALSE((*resp)->body->close());
    EXPECT_FALSE((*resp)->body->read(buf, sizeof buf).has_value());
  }
  std::string after = port();
  EXPECT_FALSE(after.empty());
  // Only the form of the answer is checked: digits, with no leftover bytes of the large body mixed
  // in. Whether the port differs from the first is left open.
  EXPECT_EQ(after.find_first_not_of("0123456789"), std::string::npos) << after;
}

TEST(TransportExchange, RejectsRequestsItCannotSend) {
  struct Case {
    const char* name;
    std::string url;
    std::string method;
    // "X-A: 1" is a valid filler in the cases that test something else, so each case has one thing
    // wrong. An empty host means no override.
    std::pair<std::string, std::string> header;
    std::string host;
    std::string error;
  };
  // No server is started, and each expected text names the rule that was broken, so a mere
  // connection failure would not pass. The line break in the value would otherwise turn X-Forged
  // into a header of its own.
  const Case cases[] = {
      {"other scheme", "ftp://127.0.0.1/file", "GET", {"X-A", "1"}, "", "unsupported protocol scheme"},
      {"bad escape", "http://127.0.0.1/%zz", "GET", {"X-A", "1"}, "", "invalid URL escape"},
      {"method with space", "http://127.0.0.1/", "GE T", {"X-A", "1"}, "", "invalid method"},
      {"line break in value", "http://127.0.0.1/", "GET", {"X-A", "1\r\nX-Forged: 1"}, "", "invalid header field"},
      {"colon in name", "http://127.0.0.1/", "GET", {"X-A:", "1"}, "", "invalid header field"},
      {"line break in host", "http://127.0.0.1/", "GET", {"X-A", "1"}, "a\nb", "invalid Host"},
  };
  auto transport = NewTransport(test::LocalSettings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = Get(c.url);
    r.method = c.method;
    r.headers.add(c.header.first, c.header.second);
    r.host = c.host;
    auto resp = transport->RoundTrip(r);
    ASSERT_FALSE(resp.has_value());
    EXPECT_THAT(resp.error().message(), HasSubstr(c.error));
  }
}

TEST(TransportExchange, ReportsRefusedConnection) {
  auto resp = NewTransport(test::LocalSettings())
                  ->RoundTrip(Get("http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/"));
  ASSERT_FALSE(resp.has_value());
  // The message has to name the address that was tried, so only that part of it is checked.
  EXPECT_THAT(resp.error().message(), HasSubstr("127.0.0.1"));
}

// A head too large to keep, in one line or in many, is the server's fault and says so, rather
// than reading as the machine running out of memory.
TEST(TransportExchange, RefusesAResponseHeadTooLarge) {
  std::string manyLines;
  // Forty fields of a little over 10 KiB each, more than 400 KiB in all. Each line is modest, so
  // it is the sum that has to be refused.
  for (int i = 0; i < 40; ++i) manyLines += "X-Filler-" + std::to_string(i) + ": " + std::string(10 << 10, 'f') + "\r\n";
  struct Case {
    const char* name;
    std::string head;
  };
  const std::vector<Case> cases = {
      {"one 1 MiB field", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'b') + "\r\n"},
      {"a 10 MiB Location", "HTTP/1.1 302 Found\r\nLocation: /" + std::string(10 << 20, 'l') + "\r\n"},
      {"many fields", "HTTP/1.1 200 OK\r\n" + manyLines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedServer server([&](const test::RequestHead&, test::Connection& conn) {
      // The closing fields complete a well-formed response with an empty body, which leaves the
      // size of the head as the only reason to refuse it.
      conn.send(c.head + "Content-Length: 0\r\n\r\n");
      conn.close();
    });
    auto resp = NewTransport(test::LocalSettings())->RoundTrip(Get(server.url("/")));
    ASSERT_FALSE(resp.has_value());
    // The same exact text for all the cases, whether one line or the total is too large, and also
    // when the long line is a redirect's Location.
    EXPECT_EQ(resp.error().message(), "response header too large");
    server.stop();
  }
}

}  // namespace
}  // namespace vimo::net
