#include "transfer/client.h"

#include "transfer/url_rule.h"

namespace vimo::transfer {

net::TransportSettings ClientTransportSettings(const ClientOptions& options) {
  net::TransportSettings s;
  s.responseHeaderTimeout = std::chrono::seconds(20);
  s.extraCaFile = options.extraCaFile;
  return s;
}

Error RedirectPolicy(const net::Request& next, const std::vector<net::Request>& via) {
  if (via.size() >= 5) return Error::New("too many redirects");
  return ValidateURL(next.url);
}

net::Client Client(const ClientOptions& options) {
  return net::Client(net::NewTransport(ClientTransportSettings(options)), RedirectPolicy);
}

}  // namespace vimo::transfer
