// The factory of the program's HTTP client: a platform transport with a 20 s limit on the
// response headers, and the redirect policy (at most four hops, each to an accepted address).
#pragma once

#include <string>

#include "net/client.h"
#include "net/transport_settings.h"

namespace vimo::transfer {

struct ClientOptions {
  // A PEM bundle trusted besides the system store; empty for the system store alone.
  std::string extraCaFile;
};

// The transport settings the client is built with.
net::TransportSettings ClientTransportSettings(const ClientOptions& options = {});
// Refuses a hop after five requests ("too many redirects") or to an address ValidateURL refuses.
Error RedirectPolicy(const net::Request& next, const std::vector<net::Request>& via);
// A new client with a transport of its own.
net::Client Client(const ClientOptions& options = {});

}  // namespace vimo::transfer
