// Which proxy a WinHTTP request takes from the proxy environment variables.
#include "net/winhttp_proxy_win.h"

#include <gtest/gtest.h>

namespace vimo::net {
namespace {

TEST(WinHttpProxy, ServerOfAProxyAddress) {
  struct Case {
    std::string address;
    std::wstring server;
  } cases[] = {
      {"http://proxy.example:3128", L"proxy.example:3128"},
      {"http://proxy.example:3128/", L"proxy.example:3128"},
      {"proxy.example:8080", L"proxy.example:8080"},
      {"http://proxy.example", L"proxy.example:80"},
      {"http://user:secret@proxy.example:3128", L"proxy.example:3128"},
      {"http://[::1]:3128", L"[::1]:3128"},
      {"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProxyServer(c.address), c.server) << c.address;
}

TEST(WinHttpProxy, EnvironmentChoosesPerSchemeAndHonoursNoProxy) {
  ProxySettings settings{"http://plain:3128", "http://secure:3129", "localhost,.internal"};
  struct Case {
    std::string url;
    DWORD access;
    std::wstring proxy;
  } cases[] = {
      {"http://example.com/a", WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"plain:3128"},
      {"https://example.com/a", WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"secure:3129"},
      {"http://localhost:8080/", WINHTTP_ACCESS_TYPE_NO_PROXY, L""},
      {"https://api.internal/", WINHTTP_ACCESS_TYPE_NO_PROXY, L""},
  };
  for (const auto& c : cases) {
    auto choice = EnvironmentProxy(settings, *Url::Parse(c.url));
    EXPECT_EQ(choice.accessType, c.access) << c.url;
    EXPECT_EQ(choice.proxy, c.proxy) << c.url;
  }
}

}  // namespace
}  // namespace vimo::net
