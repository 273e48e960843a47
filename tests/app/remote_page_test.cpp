// The setup page handler against a loopback server that answers exactly as each test says:
// the start page and its rewriting, resources passed through, what is refused, redirects,
// failures and time-outs, and many requests at once.
#include "app/remote_page.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/fallback_page.h"
#include "app/recorded_response.h"
#include "base/url.h"
#include "routing/router.h"
#include "support/scripted_server.h"

namespace vimo::app {
namespace {

using namespace std::chrono_literals;
using test::RecordedResponse;
using vimo::test::Connection;
using vimo::test::RequestHead;
using vimo::test::ScriptedServer;
using Answer = std::function<void(const RequestHead&, Connection&)>;
using Fields = std::vector<std::pair<std::string, std::string>>;

const std::string kFallback(FallbackPage());
// Both lists are compared whole and in order with what was sent, so an extra, missing or reordered
// header fails the test.
const Fields kPlainHeaders = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
const Fields kHtmlHeaders = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};

// A web-view request for `target` ("/path?query", percent escapes as sent).
shell::PageRequest PageRequest(const std::string& method, const std::string& target, net::Headers headers = {}) {
  shell::PageRequest request;
  request.method = method;
  auto query = target.find('?');
  std::string raw = target.substr(0, query);
  if (query != std::string::npos) request.rawQuery = target.substr(query + 1);
  request.path = PercentDecode(raw).value();
  // rawPath is set only when decoding changed something: "/installer/a%20b.css" gives the path
  // "/installer/a b.css" and keeps the escaped form in rawPath, while "/installer/app.js" leaves
  // rawPath empty.
  if (request.path != raw) request.rawPath = raw;
  request.headers = std::move(headers);
  return request;
}

void Html(Connection& conn, const std::string& body, int status = 200) {
  conn.reply(status, body, {"Content-Type: text/html"});
}

// Each test scripts the server with answer(), builds a page handler for the server's URL and calls
// it directly with a made-up web-view request. What the web view would get is in the
// RecordedResponse; what the handler asked for is in upstream_.requests(), which keeps growing
// until the test ends.
class PageProxy : public ::testing::Test {
 protected:
  // May be called again between requests; the server picks up the new answer with the next request
  // it handles.
  void answer(Answer a) {
    std::lock_guard lock(mu_);
    answer_ = std::move(a);
  }
  shell::PageHandler handler(const std::string& pagePath = "/installer/", PageOptions options = {}) {
    auto made = remotePage(upstream_.url(pagePath), client_, isAPI_, options);
    // The error is read only when the expectation fails, since the streamed message is not
    // evaluated otherwise.
    EXPECT_TRUE(made.has_value()) << made.error().message();
    return made.value_or(shell::PageHandler());
  }
  static RecordedResponse Call(const shell::PageHandler& page, const shell::PageRequest& request) {
    RecordedResponse response;
    page(response, request);
    return response;
  }
  // Builds a new handler for every call. Tests that need one handler across requests, or other
  // options, use handler() and Call themselves.
  RecordedResponse get(const std::string& target, net::Headers headers = {}) {
    return Call(handler(), PageRequest("GET", target, std::move(headers)));
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& head : upstream_.requests()) out.push_back(head.target);
    return out;
  }

  // The server's callback uses mu_ and answer_, so both are declared before upstream_: they exist
  // before the server starts and outlive it at teardown.
  std::mutex mu_;
  Answer answer_;
  ScriptedServer upstream_{[this](const RequestHead& head, Connection& conn) {
    Answer a;
    {
      // The answer is copied under the lock and run outside it, so one that holds its connection
      // open does not block answer() or other requests.
      std::lock_guard lock(mu_);
      a = answer_;
    }
    if (a) a(head, conn);
  }};
  net::Client client_ = routing::Client().client;
  APIRule isAPI_ = [](const std::string& address) { return routing::IsAPI(address); };
};

// Whatever the web view asks for as the start page, the server sees the configured page URL with
// its own query: "/index.html?x=1" still fetches "/installer/?lang=zh". The new base element
// carries the path without that query, both old ones go, and basefont stays.
TEST_F(PageProxy, StartPageIsThePageURLRewritten) {
  answer([](const RequestHead&, Connection& conn) {
    conn.reply(200, "<html><head><BASE href=\"/elsewhere/\"><base/><basefont size=2></head></html>",
               {"Content-Type: text/html", "Set-Cookie: s=1", "X-Frame-Options: DENY"});
  });
  net::Headers fromWebView;
  fromWebView.add("Cookie", "s=1");
  fromWebView.add("Accept-Language", "zh-CN");
  fromWebView.add("User-Agent", "web view");
  fromWebView.add("Cache-Control", "max-age=0");
  auto page = handler("/installer/?lang=zh");
  for (const char* target : {"/", "/index.html?x=1"}) {
    SCOPED_TRACE(target);
    auto got = Call(page, PageRequest("GET", target, fromWebView));
    EXPECT_EQ(got.status, 200);
    // The server's Set-Cookie and X-Frame-Options are not passed on; the start page has exactly
    // these two headers.
    EXPECT_EQ(got.sent.fields(), kHtmlHeaders);
    EXPECT_EQ(got.body, "<html><head><base href=\"/installer/\"><basefont size=2></head></html>");
  }
  auto seen = upstream_.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& head : seen) {
    EXPECT_EQ(head.method, "GET");
    EXPECT_EQ(head.target, "/installer/?lang=zh");
    // The web view's max-age=0 is replaced, and its cookie, language and user agent do not reach
    // the server.
    EXPECT_EQ(head.header("cache-control"), "no-cache");
    EXPECT_EQ(head.header("cookie"), "");
    EXPECT_EQ(head.header("accept-language"), "");
    EXPECT_NE(head.header("user-agent"), "web view");
  }
}

// Anything but a complete 200 answer of type text/html, not empty and within the size limit, is
// replaced by the fallback page. The web view gets status 200 and the same headers either way.
TEST_F(PageProxy, StartPageIsServedOnlyWhenWholeAndHtml) {
  constexpr std::size_t kLimit = 2'097'152;
  // "<head>" takes 6 bytes, so 2097146 letters bring the body to exactly 2097152. The limit
  // applies to the body as received: the accepted page grows by the 25 bytes of the base element
  // and is still served.
  const std::string atLimit = "<head>" + std::string(kLimit - 6, 'a');
  struct Case {
    const char* name;
    int status;
    std::string contentType;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"html", 200, "text/html; charset=utf-8", "<head>x", "<head><base href=\"/installer/\">x"},
      {"exactly the limit", 200, "text/html", atLimit, "<head><base href=\"/installer/\">" + atLimit.substr(6)},
      {"one byte over the limit", 200, "text/html", atLimit + "a", kFallback},
      {"plain text", 200, "text/plain", "<head>x", kFallback},
      {"no content type", 200, "", "<head>x", kFallback},
      {"not modified", 304, "text/html", "", kFallback},
      {"partial", 206, "text/html", "<head>x", kFallback},
      {"not found", 404, "text/html", "<head>x", kFallback},
      {"server error", 500, "text/html", "<head>x", kFallback},
      {"empty", 200, "text/html", "", kFallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer([&](const RequestHead&, Connection& conn) {
      std::vector<std::string> headers;
      // An empty type in the table means that no Content-Type header is sent at all.
      if (!c.contentType.empty()) headers.push_back("Content-Type: " + c.contentType);
      conn.reply(c.status, c.body, headers);
    });
    auto got = get("/");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.sent.fields(), kHtmlHeaders);
    // Compared with EXPECT_TRUE so that a failure prints 80 bytes and not two bodies of 2 MiB.
    EXPECT_TRUE(got.body == c.want) << got.body.substr(0, 80);
  }
}

// A HEAD request goes upstream as HEAD and its headers come back as the server gave them,
// including the length of the page before any rewriting. An answer that is not HTML still turns
// into the fallback page.
TEST_F(PageProxy, HeadOfTheStartPagePassesThrough) {
  answer([](const RequestHead& head, Connection& conn) {
    const char* type = head.target == "/installer/" ? "text/html" : "text/plain";
    conn.send("HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) + "\r\nContent-Length: 1234\r\nETag: \"p\"\r\n\r\n");
  });
  auto got = Call(handler(), PageRequest("HEAD", "/"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.sent.fields(), (Fields{{"Content-Type", "text/html"}, {"Content-Length", "1234"}, {"ETag", "\"p\""}}));
  EXPECT_EQ(got.body, "");
  ASSERT_EQ(upstream_.requests().size(), 1u);
  EXPECT_EQ(upstream_.requests()[0].method, "HEAD");

  // Under "/other/" the scripted server answers text/plain, which is what brings out the fallback
  // here.
  auto plain = Call(handler("/other/"), PageRequest("HEAD", "/index.html"));
  EXPECT_EQ(plain.sent.fields(), kHtmlHeaders);
  EXPECT_EQ(plain.body, kFallback);
}

// Resource headers pass through a fixed selection: X-Extra and Set-Cookie are dropped, and the
// rest arrive in the handler's order, not the server's, which sends Cache-Control first.
TEST_F(PageProxy, ResourcesAreStreamedWithTheirOwnPathAndQuery) {
  const std::string script(200 * 1024, 's');
  answer([&](const RequestHead&, Connection& conn) {
    conn.reply(200, script,
               {"Cache-Control: max-age=60", "X-Extra: 1", "ETag: \"e1\"", "Set-Cookie: s=1",
                "Last-Modified: Tue, 15 Dec 2026 08:00:00 GMT", "Accept-Ranges: bytes",
                "Content-Type: text/javascript"});
  });
  auto got = get("/installer/app.js?v=3");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.sent.fields(), (Fields{{"Content-Type", "text/javascript"},
                                       {"Content-Length", std::to_string(script.size())},
                                       {"Accept-Ranges", "bytes"},
                                       {"ETag", "\"e1\""},
                                       {"Last-Modified", "Tue, 15 Dec 2026 08:00:00 GMT"},
                                       {"Cache-Control", "max-age=60"}}));
  EXPECT_TRUE(got.body == script);
  EXPECT_GT(got.writes.size(), 1u);
  // At 32 KiB a write at most, the 200 KiB script needs at least 7 writes, so it cannot have been
  // collected and sent in one piece.
  for (auto n : got.writes) EXPECT_LE(n, 32u * 1024);
  EXPECT_EQ(targets(), std::vector<std::string>{"/installer/app.js?v=3"});
}

// The handler must forward the escaped form. Rebuilt from the decoded path, "a%2Fb.js" would
// become "a/b.js" and name another resource.
TEST_F(PageProxy, EscapesInResourcePathsReachTheServerAsSent) {
  answer([](const RequestHead&, Connection& conn) { conn.reply(200, "x"); });
  for (const char* target : {"/installer/a%20b.css", "/installer/a%2Fb.js", "/installer/%E4%B8%AD.png?q=%2F"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(get(target).status, 200);
    EXPECT_EQ(targets().back(), target);
  }
}

// The validators and the range are forwarded, and the 304 and 206 answers come back with their own
// status instead of being treated as failures.
TEST_F(PageProxy, ConditionalAndRangedRequestsKeepTheirAnswers) {
  answer([](const RequestHead& head, Connection& conn) {
    if (!head.header("if-none-match").empty()) return void(conn.reply(304, "", {"ETag: \"e1\"", "X-Extra: 1"}));
    conn.reply(206, "cde", {"Content-Range: bytes 2-4/10", "Content-Type: text/plain"});
  });
  net::Headers conditional;
  conditional.add("if-none-match", "\"e1\"");
  conditional.add("If-Modified-Since", "Tue, 15 Dec 2026 08:00:00 GMT");
  // An empty field is not forwarded.
  conditional.add("If-Range", "");
  auto notModified = get("/installer/app.css", conditional);
  EXPECT_EQ(notModified.status, 304);
  EXPECT_EQ(notModified.sent.fields(), (Fields{{"Content-Length", "0"}, {"ETag", "\"e1\""}}));
  EXPECT_EQ(notModified.body, "");

  net::Headers ranged;
  ranged.add("Range", "bytes=2-4");
  // Of two Range fields only the first reaches the server, so the answer is for bytes 2-4.
  ranged.add("Range", "bytes=0-1");
  ranged.add("If-Range", "\"e1\"");
  auto partial = get("/installer/app.css", ranged);
  EXPECT_EQ(partial.status, 206);
  EXPECT_EQ(partial.sent.get("Content-Range"), "bytes 2-4/10");
  EXPECT_EQ(partial.body, "cde");

  auto seen = upstream_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("if-none-match"), "\"e1\"");
  EXPECT_EQ(seen[0].header("if-modified-since"), "Tue, 15 Dec 2026 08:00:00 GMT");
  // Counted, because header() gives an empty string for a missing field too and could not tell it
  // from one sent empty.
  EXPECT_EQ(seen[0].headers.count("if-range"), 0u);
  EXPECT_EQ(seen[1].header("range"), "bytes=2-4");
  EXPECT_EQ(seen[1].header("if-range"), "\"e1\"");
  for (const auto& head : seen) EXPECT_EQ(head.header("cache-control"), "no-cache");
}

// Only GET and HEAD in capitals are taken, for the start page or for paths below "/installer/"
// with its closing slash and exact case. Dot segments are refused whether plain, percent-escaped
// or set off by backslashes, because the check has to hold for the decoded path:
// "/installer/..%2Fconfig" decodes to "/installer/../config", and "/%2Finstaller/x" to
// "//installer/x".
TEST_F(PageProxy, RequestsOutsideThePageGetNotFound) {
  answer([](const RequestHead&, Connection& conn) { conn.reply(200, "leaked"); });
  const std::pair<const char*, const char*> cases[] = {
      {"GET", "/robots.txt"},
      {"POST", "/installer/"},
      {"PUT", "/"},
      {"DELETE", "/installer/a.js"},
      {"OPTIONS", "/installer/a.js"},
      {"get", "/"},
      {"GET", "/installer"},
      {"GET", "/installerx/a.js"},
      {"GET", "/INSTALLER/a.js"},
      {"GET", "/installer/../config"},
      {"GET", "/installer/a/./b.js"},
      {"GET", "/installer/.."},
      {"GET", "/installer/%2e%2e/config"},
      {"GET", "/installer/..%2Fconfig"},
      {"GET", "/installer/%2E%2E%2fconfig"},
      {"GET", "/installer/..\\config"},
      {"GET", "/installer/%5c..%5cconfig"},
      {"GET", "/%2Finstaller/x"},
  };
  for (const auto& [method, target] : cases) {
    SCOPED_TRACE(std::string(method) + " " + target);
    auto got = Call(handler(), PageRequest(method, target));
    EXPECT_EQ(got.status, 404);
    EXPECT_EQ(got.sent.fields(), kPlainHeaders);
    EXPECT_EQ(got.body, "404 page not found\n");
  }
  // The refusal comes before any exchange: the server would have answered "leaked", but it saw no
  // request.
  EXPECT_TRUE(upstream_.requests().empty());
}

TEST_F(PageProxy, RedirectsStayOnThePageHostForAtMostTwoHops) {
  // /installer/ and /installer/app.js redirect to /installer/hop1, which goes on to hop2 ...
  // until the last hop of the case answers.
  struct Case {
    const char* name;
    int hops;
    std::string lastLocation;  // a final redirect elsewhere when set
    bool followed;
  };
  // Same port as the page but another host name, so only the host comparison can refuse it.
  const std::string foreign = "http://localhost:" + std::to_string(upstream_.port()) + "/installer/done";
  const Case cases[] = {
      {"two hops", 2, "", true},
      {"three hops", 3, "", false},
      {"another host", 1, foreign, false},
      {"another scheme", 1, "https://127.0.0.1:" + std::to_string(upstream_.port()) + "/installer/done", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer([&](const RequestHead& head, Connection& conn) {
      // "/installer/hop" is 14 characters long, so the rest is the hop number; the two starting
      // paths count as hop 0. With hops = 2, "/installer/" leads to hop1 and hop1 to hop2, which
      // answers: two redirects, both followed. With hops = 3, hop2 redirects once more and that
      // third redirect is refused.
      int hop = head.target.starts_with("/installer/hop") ? std::stoi(head.target.substr(14)) : 0;
      if (head.target == "/installer/done" || hop == c.hops) {
        // The cases that leave the host or scheme do so at hop1, well within the hop limit, so the
        // limit cannot be what stops them.
        if (hop == c.hops && !c.lastLocation.empty())
          return void(conn.reply(302, "", {"Location: " + c.lastLocation}));
        return Html(conn, "<head>ok");
      }
      conn.reply(302, "", {"Location: /installer/hop" + std::to_string(hop + 1)});
    });
    auto start = get("/");
    EXPECT_EQ(start.body, c.followed ? "<head><base href=\"/installer/\">ok" : kFallback);
    auto resource = get("/installer/app.js");
    EXPECT_EQ(resource.status, c.followed ? 200 : 502);
    if (!c.followed) {
      EXPECT_EQ(resource.sent.fields(), kPlainHeaders);
      EXPECT_EQ(resource.body, "Network error\n");
    }
    // The list covers the earlier cases too, so a forbidden redirect followed at any point would
    // still be found here.
    for (const auto& target : targets()) EXPECT_NE(target, "/installer/done");
  }
}

// Whether the connection closes without a byte or the status line cannot be parsed, the start page
// turns into the fallback with status 200, while a resource gives 502 with a short plain text.
// Only the start page is replaced by a page of its own.
TEST_F(PageProxy, FailedExchangesGiveTheFallbackOrBadGateway) {
  struct Case {
    const char* name;
    Answer answer;
  };
  const Case cases[] = {
      {"connection dropped", [](const RequestHead&, Connection& conn) { conn.close(); }},
      {"garbage", [](const RequestHead&, Connection& conn) { conn.send("nonsense\r\n\r\n"); conn.close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.answer);
    auto start = get("/");
    EXPECT_EQ(start.status, 200);
    EXPECT_EQ(start.sent.fields(), kHtmlHeaders);
    EXPECT_EQ(start.body, kFallback);
    auto resource = get("/installer/app.js");
    EXPECT_EQ(resource.status, 502);
    EXPECT_EQ(resource.sent.fields(), kPlainHeaders);
    EXPECT_EQ(resource.body, "Network error\n");
  }
}

TEST_F(PageProxy, AServerThatDoesNotAnswerRunsOutOfTime) {
  answer([](const RequestHead&, Connection& conn) { conn.hold(); });
  // A short limit keeps the test quick, and it covers the whole exchange: the answers below stall
  // before the headers and again in the middle of a body.
  auto page = handler("/installer/", PageOptions{.timeout = 50ms});
  EXPECT_EQ(Call(page, PageRequest("GET", "/")).body, kFallback);
  EXPECT_EQ(Call(page, PageRequest("GET", "/installer/app.js")).status, 502);
  // A body that stops half-way ends at the time-out too, with what had come.
  answer([](const RequestHead&, Connection& conn) {
    conn.send("HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: 10\r\n\r\nhalf");
    conn.hold();
  });
  auto half = Call(page, PageRequest("GET", "/installer/app.js"));
  // The headers had gone out before the body stalled, so the status can no longer become 502; the
  // 4 of 10 promised bytes are all the web view gets.
  EXPECT_EQ(half.status, 200);
  EXPECT_EQ(half.body, "half");
  answer([](const RequestHead&, Connection& conn) {
    conn.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10\r\n\r\n<head>");
    conn.hold();
  });
  // The start page is held back until it is complete, so 6 of 10 bytes still leave room to send
  // the fallback instead.
  EXPECT_EQ(Call(page, PageRequest("GET", "/")).body, kFallback);
}

TEST_F(PageProxy, TheWebViewGivingUpEndsTheExchange) {
  answer([](const RequestHead&, Connection& conn) { conn.hold(); });
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before the call, so the handler must return on the request's context although the
  // server never answers.
  cancel();
  auto request = PageRequest("GET", "/");
  request.ctx = ctx;
  EXPECT_EQ(Call(handler(), request).body, kFallback);
}

// As with a time-out, a resource that has started cannot be taken back: 1024 of the 65536
// announced bytes arrive, under the length already sent.
TEST_F(PageProxy, ABodyThatBreaksOffEndsTheAnswer) {
  answer([](const RequestHead&, Connection& conn) {
    conn.send("HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: 65536\r\n\r\n" +
              std::string(1024, 'x'));
    conn.close();
  });
  auto got = get("/installer/app.js");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.sent.get("Content-Length"), "65536");
  EXPECT_EQ(got.body, std::string(1024, 'x'));
}

// One handler is shared by 8 threads, each making 4 start page and 4 resource requests. Every
// resource answer repeats its own target, so answers mixed up between requests would show.
TEST_F(PageProxy, ServesManyRequestsAtOnce) {
  answer([](const RequestHead& head, Connection& conn) {
    if (head.target == "/installer/") return Html(conn, "<head>start");
    conn.reply(200, head.target, {"Content-Type: text/plain"});
  });
  auto page = handler();
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // Each thread writes only to its own string and the vector is never resized, so no lock is
  // needed; the strings are read after all threads have joined.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        std::string target = "/installer/" + std::to_string(t) + "-" + std::to_string(i) + ".js";
        auto start = Call(page, PageRequest("GET", "/"));
        auto resource = Call(page, PageRequest("GET", target));
        if (start.body != "<head><base href=\"/installer/\">start") failures[t] += "start: " + start.body + "\n";
        if (resource.body != target) failures[t] += target + ": " + resource.body + "\n";
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
}

// The address is checked when the handler is made, before any request. Plain HTTP is refused for
// example.com, and another scheme is refused even on the loopback address; a user name in the URL
// makes it invalid.
TEST(RemotePage, RefusesPageURLsOutsideTheAddressRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"not a url", "invalid URL"},
      {"https://user@127.0.0.1/installer/", "invalid URL"},
      {"http://example.com/installer/", "HTTPS required"},
      {"ftp://127.0.0.1/installer/", "HTTPS required"},
  };
  auto client = routing::Client().client;
  for (const auto& [url, message] : cases) {
    auto made = remotePage(url, client, [](const std::string& address) { return routing::IsAPI(address); });
    // Must stop the test on failure: there is no error to read when a handler was made.
    ASSERT_FALSE(made.has_value()) << url;
    EXPECT_EQ(made.error().message(), message) << url;
  }
}

}  // namespace
}  // namespace vimo::app
