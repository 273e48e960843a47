// Settings of a platform transport and the factory that builds one. The curl transport
// serves the Linux build; the Windows build provides its own behind the same factory.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/url.h"
#include "net/http.h"

namespace vimo::net {

// Proxies as the standard environment variables give them.
struct ProxySettings {
  std::string httpProxy;   // HTTP_PROXY or http_proxy
  std::string httpsProxy;  // HTTPS_PROXY or https_proxy
  std::string noProxy;     // NO_PROXY or no_proxy

  // Reads a variable as UTF-8; empty when unset.
  using Variables = std::function<std::string(const std::string&)>;

  // Upper-case names win over lower-case ones, as most tools read them.
  static ProxySettings FromEnvironment();
  static ProxySettings FromVariables(const Variables& read);
  // The proxy address for a request to `url`; empty for a direct connection.
  std::string proxyFor(const Url& url) const;
};

struct TransportSettings {
  using ms = std::chrono::milliseconds;
  ms connectTimeout{30000};
  ms tlsHandshakeTimeout{10000};
  ms keepAliveInterval{30000};
  // Time allowed for the response headers once the request is sent; zero means no limit.
  ms responseHeaderTimeout{0};
  ms expectContinueTimeout{1000};
  int maxIdleConnections = 100;
  ms idleConnectionTimeout{90000};
  // A PEM bundle trusted in addition to the system store (tests and tools use a test CA).
  std::string extraCaFile;
  ProxySettings proxy = ProxySettings::FromEnvironment();
};

std::shared_ptr<Transport> NewTransport(const TransportSettings& settings);

}  // namespace vimo::net
