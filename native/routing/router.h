// The API origin router: the transport of the program's client. Requests to the makers' API
// go to whichever of three equivalent origins is healthy, chosen by parallel health probes,
// and move to another origin when one fails; every other request passes through untouched.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/url.h"
#include "net/client.h"
#include "routing/timings.h"
#include "transfer/client.h"

namespace vimo::routing {

// The API's origins: three equivalent ones, in order, and the general one that names the API
// without choosing an origin. Each is "https://host" with no port, path or trailing slash,
// except where tests and tools point them at loopback servers.
struct Origins {
  std::vector<std::string> origins;
  std::string general;

  // The build's origins.
  static Origins BuiltIn();
};

class Router : public net::Transport, public std::enable_shared_from_this<Router> {
 public:
  using OnChange = std::function<void(const std::string& origin)>;

  // `api` may be null; `base` then carries the API requests and probes too. A choice of origin
  // ends after `choiceDeadline`.
  static std::shared_ptr<Router> New(std::shared_ptr<net::Transport> base, std::shared_ptr<net::Transport> api,
                                      Origins origins, OnChange onChange = {},
                                      std::chrono::steady_clock::duration choiceDeadline = Timings{}.choiceDeadline);

  Result<net::ResponsePtr> RoundTrip(const net::Request& request) override;
  // The address on the active origin when it is an API address and an origin is active;
  // otherwise unchanged. Never starts a choice.
  std::string CurrentURL(const std::string& address) const;
  bool IsAPI(const std::string& address) const;

 private:
  class ResponseBody;
  Router(std::shared_ptr<net::Transport> base, std::shared_ptr<net::Transport> api, Origins origins,
         OnChange onChange, std::chrono::steady_clock::duration choiceDeadline);

  bool managed(const Url& url) const;
  Result<std::string> choose(const Context& ctx, const std::string& failed);
  void invalidate(const std::string& origin);

  std::shared_ptr<net::Transport> base_;
  std::shared_ptr<net::Transport> api_;
  Origins origins_;
  OnChange onChange_;
  std::chrono::steady_clock::duration choiceDeadline_;

  // Lock order: selection_, then mu_.
  std::mutex selection_;
  mutable std::mutex mu_;
  std::string active_;
  std::string failed_;
};

struct RoutedClient {
  net::Client client;
  std::shared_ptr<Router> router;
};

// The settings of the transport that carries API requests and health probes: the transfer
// client's, with the connect and handshake limits of `timings`.
net::TransportSettings APITransportSettings(const transfer::ClientOptions& options = {}, const Timings& timings = {});

// The program's client: the transfer client's policy and transport, with a router over
// `origins` as its transport. API requests go through a transport of APITransportSettings.
RoutedClient Client(Router::OnChange onChange = {}, const Origins& origins = Origins::BuiltIn(),
                    const transfer::ClientOptions& options = {}, const Timings& timings = {});

// Whether the address names the API: https, no user information, and scheme://host exactly
// one of the origins or the general one.
bool IsAPI(const std::string& address, const Origins& origins = Origins::BuiltIn());

}  // namespace vimo::routing
