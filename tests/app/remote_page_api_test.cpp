// The setup page handler on the API's own origins over loopback HTTPS: a redirect from one
// API origin to another is followed when the given rule names both, whatever transport
// carries the router's client; one to another host or down to plain HTTP is not.
#include <httplib.h>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <thread>

#include "app/fallback_page.h"
#include "app/recorded_response.h"
#include "app/remote_page.h"
#include "routing/router.h"
#include "support/test_ca.h"

namespace vimo::app {
namespace {

using namespace std::chrono_literals;

const vimo::test::TestCA& CA() {
  static const vimo::test::TestCA ca = [] {
    // The server may still write to a connection the client dropped.
    std::signal(SIGPIPE, SIG_IGN);
    return vimo::test::TestCA();
  }();
  return ca;
}

// A healthy API origin whose /installer/ redirects wherever the test says and whose
// /installer/moved is the page.
class ApiOrigin {
 public:
  ApiOrigin() : server_(CA().certFile().c_str(), CA().keyFile().c_str()) {
    server_.Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok":true})", "application/json");
    });
    server_.Get("/installer/", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.status = 302;
      res.set_header("Location", location_);
    });
    server_.Get("/installer/moved", [this](const httplib::Request&, httplib::Response& res) {
      ++moved_;
      res.set_content("<head>moved", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~ApiOrigin() {
    server_.stop();
    thread_.join();
  }

  std::string address(const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_);
  }
  void redirectTo(std::string location) {
    std::lock_guard lock(mu_);
    location_ = std::move(location);
  }
  int moved() const { return moved_; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::string location_;
  std::atomic<int> moved_{0};
};

// A transport in front of the router, as a logging or metering layer would be.
class Forwarding : public net::Transport {
 public:
  explicit Forwarding(std::shared_ptr<net::Transport> inner) : inner_(std::move(inner)) {}
  Result<net::ResponsePtr> RoundTrip(const net::Request& request) override { return inner_->RoundTrip(request); }

 private:
  std::shared_ptr<net::Transport> inner_;
};

TEST(PageProxyApiOrigins, FollowsRedirectsBetweenApiOriginsOnly) {
  ApiOrigin origin;
  // The second and third origins never answer; the router keeps to the first, so a redirect
  // to the second origin is served by the first.
  const std::string second = "https://127.0.0.1:1", third = "https://127.0.0.1:2";
  // Handshakes under a sanitizer can take longer than the product's choice allows.
  auto routed = routing::Client({}, routing::Origins{{origin.address(), second, third}, "https://127.0.0.1:3"},
                                {.extraCaFile = CA().caFile()}, {.choiceDeadline = 60s});
  const APIRule routers = [router = routed.router](const std::string& address) { return router->IsAPI(address); };
  const net::Client wrapped = routed.client.withTransport(std::make_shared<Forwarding>(routed.client.transport()));

  struct Setup {
    const char* name;
    net::Client client;
    APIRule isAPI;
    bool apiRedirects;  // whether a move to another API origin is followed
  };
  const Setup setups[] = {
      {"the router's client and rule", routed.client, routers, true},
      {"the router behind another transport", wrapped, routers, true},
      // The loopback origins are not the built-in ones.
      {"the built-in rule", routed.client, [](const std::string& address) { return routing::IsAPI(address); }, false},
      {"no rule", routed.client, nullptr, false},
  };
  struct Case {
    const char* name;
    std::string location;
    bool betweenOrigins;  // followed only when the rule names both origins
    bool followed;        // otherwise
  };
  const Case cases[] = {
      {"another API origin", second + "/installer/moved", true, false},
      {"the same origin", "/installer/moved", false, true},
      {"another host name of the same server", origin.address("localhost") + "/installer/moved", false, false},
      {"down to plain HTTP", "http://127.0.0.1:" + origin.address().substr(origin.address().rfind(':') + 1) +
                                 "/installer/moved", false, false},
  };
  for (const auto& s : setups) {
    SCOPED_TRACE(s.name);
    auto page = remotePage(origin.address() + "/installer/", s.client, s.isAPI);
    ASSERT_TRUE(page.has_value()) << page.error().message();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const bool followed = c.followed || (c.betweenOrigins && s.apiRedirects);
      origin.redirectTo(c.location);
      const int before = origin.moved();
      test::RecordedResponse response;
      shell::PageRequest request;
      request.method = "GET";
      request.path = "/";
      (*page)(response, request);
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body, followed ? "<head><base href=\"/installer/\">moved" : std::string(FallbackPage()));
      EXPECT_EQ(origin.moved() - before, followed ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace vimo::app
