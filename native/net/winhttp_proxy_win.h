// Which proxy a WinHTTP request goes through: the standard proxy environment variables when
// any is set, otherwise the user's system configuration (a fixed proxy and bypass list, or
// auto-detection and a proxy script).
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <string>

#include "base/url.h"
#include "net/transport_settings.h"

namespace vimo::net {

struct ProxyChoice {
  DWORD accessType = WINHTTP_ACCESS_TYPE_NO_PROXY;  // or WINHTTP_ACCESS_TYPE_NAMED_PROXY
  std::wstring proxy;                               // "host:port"
  std::wstring bypass;
};

// The proxy server "host[:port]" of a proxy address ("http://host:port/" or "host:port");
// empty when it names none.
std::wstring ProxyServer(const std::string& address);

// The route the environment settings give for `url`.
ProxyChoice EnvironmentProxy(const ProxySettings& settings, const Url& url);

// The current user's proxy configuration, read once.
class SystemProxy {
 public:
  static SystemProxy Load();
  // The route for `url`; a proxy script or auto-detection is asked through `resolver`
  // (a synchronous WinHTTP session), falling back to the fixed proxy when it fails.
  ProxyChoice choose(HINTERNET resolver, const std::string& url) const;
  bool automatic() const { return autoDetect_ || !scriptUrl_.empty(); }

 private:
  bool autoDetect_ = false;
  std::wstring scriptUrl_;
  std::wstring proxy_;
  std::wstring bypass_;
};

}  // namespace vimo::net
