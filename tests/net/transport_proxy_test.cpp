// Requests through a real HTTP proxy (tinyproxy), directly when NO_PROXY says so or the
// address is this machine's own, and the choice of proxy per address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "free_port.h"
#include "loopback_server.h"
#include "net/http.h"
#include "net/transport_settings.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "transport_test_helpers.h"

namespace vimo::net {
namespace {

using test::Get;
using test::LoopbackServer;
using test::ReadAll;
using ::testing::HasSubstr;

// A name that only the proxy can resolve: to loopback. Requests to loopback addresses never
// take a proxy, so a proxied test request has to name its server otherwise.
constexpr const char* kProxiedName = "origin.vimo.test";

// tinyproxy on a free loopback port, logging each request it relays. It runs in a mount
// namespace of its own whose hosts file resolves kProxiedName to 127.0.0.1 (needs root, as
// CI has); the test process itself cannot resolve that name.
class TinyProxy {
 public:
  TinyProxy() : port_(std::to_string(test::FreeLoopbackPort())) {
    test::WriteFile(dir_.file("tinyproxy.conf"),
                    "Port " + port_ + "\nListen 127.0.0.1\nAllow 127.0.0.1\nLogLevel Info\n");
    test::WriteFile(dir_.file("hosts"), std::string("127.0.0.1 localhost ") + kProxiedName + "\n");
    auto started = test::ChildProcess::Start(
        {.argv = {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c",
                  "mount --bind \"$0\" /etc/hosts && exec /usr/bin/tinyproxy -d -c \"$1\"", dir_.file("hosts"),
                  dir_.file("tinyproxy.conf")},
         .env = {},
         .keepFd = -1,
         .quiet = false,
         .collectOutput = true});
    if (!started) throw std::runtime_error("tinyproxy: " + started.error().message());
    process_ = std::move(*started);
    if (!process_->waitForOutput("Accepting connections")) throw std::runtime_error("tinyproxy: " + stop());
  }
  std::string url() const { return "http://127.0.0.1:" + port_; }
  // Ends tinyproxy; everything it printed.
  std::string stop() {
    process_->stop();
    return process_->output();
  }

 private:
  test::TempDir dir_;
  std::string port_;
  std::unique_ptr<test::ChildProcess> process_;
};

// "scheme://origin.vimo.test:port/path" for a loopback server.
std::string ProxiedUrl(const LoopbackServer& origin, const std::string& path) {
  std::string url = origin.url(path);
  return url.replace(url.find("127.0.0.1"), 9, kProxiedName);
}

LoopbackServer ViaServer() {
  return LoopbackServer([](httplib::Server& s) {
    s.Get("/via", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.has_header("Via") ? "proxied" : "direct", "text/plain");
    });
  });
}

// What a request saw: "proxied", "direct", or "failed" (the name does not resolve here).
std::string Seen(Result<ResponsePtr> resp) {
  if (!resp) return "failed";
  return ReadAll(*(*resp)->body);
}

// Restores a variable of the test process's environment when it goes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(TransportProxy, RelaysThroughProxyUnlessExcluded) {
  auto origin = ViaServer();
  TinyProxy proxy;
  struct Case {
    std::string noProxy;
    std::string seen;
  };
  // Excluded, the request goes direct, where the name does not resolve.
  const Case cases[] = {{"", "proxied"},
                        {"example.test", "proxied"},
                        {kProxiedName, "failed"},
                        {"vimo.test", "failed"},
                        {"*", "failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE("NO_PROXY=" + c.noProxy);
    auto settings = test::LocalSettings();
    settings.proxy.httpProxy = proxy.url();
    settings.proxy.noProxy = c.noProxy;
    EXPECT_EQ(Seen(NewTransport(settings)->RoundTrip(Get(ProxiedUrl(origin, "/via")))), c.seen);
  }
}

TEST(TransportProxy, LoopbackAddressesNeverTakeTheProxy) {
  auto origin = ViaServer();
  const std::string port = std::to_string(origin.port());
  // A proxy that is not there: any request sent to it fails.
  auto settings = test::LocalSettings();
  settings.proxy.httpProxy = "http://127.0.0.1:1";
  for (const char* host : {"127.0.0.1", "localhost", "LocalHost"}) {
    SCOPED_TRACE(host);
    const std::string address = std::string("http://") + host + ":" + port + "/via";
    EXPECT_EQ(Seen(NewTransport(settings)->RoundTrip(Get(address))), "direct");
  }
}

TEST(TransportProxy, TakesProxiesFromSettingsOnly) {
  auto origin = ViaServer();
  TinyProxy proxy;
  // Variables that would change the route, were curl to read them itself.
  ScopedEnv env[] = {{"http_proxy", proxy.url().c_str()},
                     {"HTTP_PROXY", proxy.url().c_str()},
                     {"no_proxy", kProxiedName},
                     {"NO_PROXY", kProxiedName}};
  struct Case {
    std::string proxy;
    std::string seen;
  };
  for (const Case& c : {Case{proxy.url(), "proxied"}, Case{"", "failed"}}) {
    SCOPED_TRACE("proxy=" + c.proxy);
    auto settings = test::LocalSettings();
    settings.proxy.httpProxy = c.proxy;
    EXPECT_EQ(Seen(NewTransport(settings)->RoundTrip(Get(ProxiedUrl(origin, "/via")))), c.seen);
  }
}

TEST(TransportProxy, TunnelsHttpsWithoutLeakingProxyHeaders) {
  test::TestCA ca;
  LoopbackServer origin(
      [](httplib::Server& s) {
        s.Get("/tunnel", [](const httplib::Request&, httplib::Response& res) {
          res.status = 202;
          res.set_content("tunnelled", "text/plain");
        });
      },
      ca);
  TinyProxy proxy;
  auto settings = test::LocalSettings();
  settings.proxy.httpsProxy = proxy.url();
  settings.extraCaFile = ca.caFile();
  auto resp = NewTransport(settings)->RoundTrip(Get(ProxiedUrl(origin, "/tunnel")));
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_EQ((*resp)->status, 202);
  EXPECT_FALSE((*resp)->headers.has("Proxy-agent"));
  EXPECT_EQ(ReadAll(*(*resp)->body), "tunnelled");
  EXPECT_THAT(proxy.stop(), HasSubstr(std::string("CONNECT ") + kProxiedName + ":" + std::to_string(origin.port())));
}

TEST(ProxySettings, ChoosesProxyPerAddress) {
  ProxySettings settings{"http://proxy:3128", "http://secure-proxy:3128",
                         "exact.test, .dotted.test,suffix.test,ported.test:8080,10.0.0.0/8, [::1]"};
  struct Case {
    std::string url;
    std::string proxy;
  };
  const Case cases[] = {
      {"http://other.test/", "http://proxy:3128"},
      {"https://other.test/", "http://secure-proxy:3128"},
      {"ftp://other.test/", ""},
      {"http://exact.test/", ""},
      {"http://EXACT.test/", ""},
      {"http://sub.exact.test/", ""},
      {"http://dotted.test/", "http://proxy:3128"},
      {"http://sub.dotted.test/", ""},
      {"http://suffix.test/", ""},
      {"http://a.b.suffix.test/", ""},
      {"http://notsuffix.test/", "http://proxy:3128"},
      {"http://ported.test:8080/", ""},
      {"http://ported.test/", "http://proxy:3128"},
      {"http://10.1.2.3/", ""},
      {"http://11.1.2.3/", "http://proxy:3128"},
      {"http://[::1]:80/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = Url::Parse(c.url);
    ASSERT_TRUE(url.has_value()) << url.error().message();
    EXPECT_EQ(settings.proxyFor(*url), c.proxy);
  }

  ProxySettings everything{"http://proxy:3128", "", "*"};
  EXPECT_EQ(everything.proxyFor(*Url::Parse("http://any.test/")), "");
}

// This machine's own addresses go direct, whatever NO_PROXY says.
TEST(ProxySettings, LoopbackIsAlwaysDirect) {
  ProxySettings settings{"http://proxy:3128", "http://proxy:3128", ""};
  struct Case {
    std::string url;
    bool direct;
  };
  const Case cases[] = {
      {"http://localhost:8080/", true},      {"https://LOCALHOST/", true},
      {"http://127.0.0.1/", true},           {"http://127.200.3.4:99/", true},
      {"http://[::1]:8080/", true},          {"https://[0:0:0:0:0:0:0:1]/", true},
      {"http://[::0:1]/", true},             {"http://localhost.example/", false},
      {"http://mylocalhost/", false},        {"http://128.0.0.1/", false},
      {"http://127.0.0.1.example/", false},  {"http://[::2]/", false},
      {"http://[1::1]/", false},             {"http://[::ffff:127.0.0.1]/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = Url::Parse(c.url);
    ASSERT_TRUE(url.has_value()) << url.error().message();
    EXPECT_EQ(settings.proxyFor(*url).empty(), c.direct);
  }
}

TEST(ProxySettings, ReadsEitherCaseFromEnvironment) {
  struct Case {
    const char* upper;
    const char* lower;
    std::string want;
  };
  const Case cases[] = {
      {"http://upper:1", nullptr, "http://upper:1"},
      {nullptr, "http://lower:1", "http://lower:1"},
      {"http://upper:1", "http://lower:1", "http://upper:1"},
      {"", "http://lower:1", "http://lower:1"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.upper ? c.upper : "(unset)") + " / " + (c.lower ? c.lower : "(unset)"));
    ScopedEnv names[] = {{"HTTP_PROXY", c.upper},  {"http_proxy", c.lower}, {"HTTPS_PROXY", c.upper},
                         {"https_proxy", c.lower}, {"NO_PROXY", c.upper},   {"no_proxy", c.lower}};
    auto settings = ProxySettings::FromEnvironment();
    EXPECT_EQ(settings.httpProxy, c.want);
    EXPECT_EQ(settings.httpsProxy, c.want);
    EXPECT_EQ(settings.noProxy, c.want);
  }
}

// The variables come through the reader it is given (the host's reads the UTF-16 environment
// on Windows), never from getenv directly.
TEST(ProxySettings, ReadsThroughTheGivenVariables) {
  const std::map<std::string, std::string> vars = {
      {"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://ignored:1"}, {"https_proxy", "http://lower:2"},
      {"no_proxy", "b\xc3\xbc" "cher.example,.test"}};
  std::vector<std::string> asked;
  auto settings = ProxySettings::FromVariables([&](const std::string& name) {
    asked.push_back(name);
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  });
  EXPECT_EQ(settings.httpProxy, "http://upper:1");
  EXPECT_EQ(settings.httpsProxy, "http://lower:2");
  EXPECT_EQ(settings.noProxy, "b\xc3\xbc" "cher.example,.test");
  EXPECT_EQ(asked, (std::vector<std::string>{"HTTP_PROXY", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}));
}

}  // namespace
}  // namespace vimo::net
