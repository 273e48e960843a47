// `vimoctl serve-page` as a real process on a loopback port, asked over real sockets: the
// start page, a ranged resource, a HEAD that keeps its length, and refused listen addresses.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "support/scripted_server.h"
#include "transfer/client.h"

namespace vimo::app {
namespace {

using vimo::test::Connection;
using vimo::test::RequestHead;
using vimo::test::ScriptedServer;

// vimoctl with `args`, its standard output read line by line; ended with SIGTERM.
class Vimoctl {
 public:
  explicit Vimoctl(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      // execv takes non-const pointers but leaves the strings alone, so the cast is harmless. The
      // list starts with the program's own path and must end with a null pointer.
      std::vector<char*> argv{const_cast<char*>(VIMOCTL_EXE)};
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(VIMOCTL_EXE, argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has given up its copy of the write end, so reading reaches the end of the output
    // once the child exits.
    out_ = ::fdopen(fds[0], "r");
  }
  ~Vimoctl() {
    // Covers a test that leaves early through a failed ASSERT. After finish() has waited, the pid
    // may belong to another process, so it must not be signalled again.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  // Blocks until a line arrives. An empty result means the end of the output or a blank line.
  std::string readLine() {
    char line[512];
    if (!out_ || !std::fgets(line, sizeof line, out_)) return {};
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Sends SIGTERM (unless the process is ending by itself) and returns the exit status.
  int finish(bool terminate = true) {
    if (terminate) ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    // -1 stands for death by a signal, which no expected exit status can match.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  bool reaped_ = false;
};

struct Fetched {
  int status = 0;
  net::Headers headers;
  std::string body;
};

// An HTTP error status is still a response here. Only a failed exchange fails the test, and it
// returns status 0.
Fetched Fetch(const std::string& method, const std::string& url, net::Headers headers = {}) {
  net::Request request;
  request.method = method;
  request.url = url;
  request.headers = std::move(headers);
  auto response = transfer::Client().send(request);
  EXPECT_TRUE(response.has_value()) << (response ? "" : response.error().message());
  if (!response) return {};
  Fetched out{(*response)->status, (*response)->headers, {}};
  if ((*response)->body) out.body = net::ReadAtMost(*(*response)->body, 1 << 20).value().data;
  return out;
}

TEST(ServePage, ServesTheStartPageAndResourcesOnLoopback) {
  ScriptedServer upstream([](const RequestHead& head, Connection& conn) {
    if (head.target == "/installer/") return void(conn.reply(200, "<head>page", {"Content-Type: text/html"}));
    if (head.method == "HEAD")
      return void(conn.send("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 4096\r\n\r\n"));
    // The body is the start of the requested target, \"/inst\" for /installer/app.js, which ties
    // the answer to the path that was forwarded.
    conn.reply(206, head.target.substr(0, 5),
               {"Content-Type: text/javascript", "Content-Range: bytes 0-4/100", "X-Extra: 1"});
  });
  // Port 0 lets the system pick a free port. The test learns it from the first line printed, which
  // also shows that the server is listening.
  Vimoctl ctl({"serve-page", "--ui-url", upstream.url("/installer/"), "--listen", "127.0.0.1:0"});
  const std::string line = ctl.readLine();
  ASSERT_TRUE(line.starts_with("listening on http://127.0.0.1:")) << line;
  const std::string base = line.substr(std::string("listening on ").size());

  auto start = Fetch("GET", base + "/");
  EXPECT_EQ(start.status, 200);
  EXPECT_EQ(start.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(start.headers.get("Cache-Control"), "no-store");
  // The inserted base element makes the page's relative links resolve under /installer/, although
  // the page itself is served at /.
  EXPECT_EQ(start.body, "<head><base href=\"/installer/\">page");

  net::Headers range;
  range.add("Range", "bytes=0-4");
  auto script = Fetch("GET", base + "/installer/app.js?v=3", range);
  EXPECT_EQ(script.status, 206);
  EXPECT_EQ(script.headers.get("Content-Type"), "text/javascript");
  EXPECT_EQ(script.headers.get("Content-Range"), "bytes 0-4/100");
  EXPECT_EQ(script.headers.get("Content-Length"), "5");
  // The upstream did send X-Extra; its absence shows that not every response header is passed on.
  EXPECT_EQ(script.headers.get("X-Extra"), "");
  EXPECT_EQ(script.body, "/inst");
  auto requests = upstream.requests();
  // One request for the start page and one for the script. The query string and the Range header
  // must reach the upstream unchanged.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/installer/app.js?v=3");
  EXPECT_EQ(requests[1].header("range"), "bytes=0-4");

  auto head = Fetch("HEAD", base + "/installer/logo.png");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.get("Content-Length"), "4096");

  // The upstream would answer 206 to this GET, so the 404 comes from vimoctl itself.
  auto outside = Fetch("GET", base + "/robots.txt");
  EXPECT_EQ(outside.status, 404);
  EXPECT_EQ(outside.body, "404 page not found\n");

  EXPECT_EQ(ctl.finish(), 0);
}

TEST(ServePage, RefusesAddressesBeyondLoopback) {
  // Wildcard addresses, an outside address and a host name are refused, and so is a loopback
  // address without a port.
  for (const char* listen : {"0.0.0.0:0", "192.0.2.1:0", "example.com:0", "127.0.0.1", "[::]:0"}) {
    SCOPED_TRACE(listen);
    Vimoctl ctl({"serve-page", "--ui-url", "http://127.0.0.1:1/installer/", "--listen", listen});
    EXPECT_EQ(ctl.readLine(), "");
    // No signal is sent: the process has to end by itself with status 1.
    EXPECT_EQ(ctl.finish(false), 1);
  }
}

}  // namespace
}  // namespace vimo::app
