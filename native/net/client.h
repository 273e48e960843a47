// The HTTP client: sends a request through its transport and follows redirects itself,
// one transport call per hop, asking its redirect policy before every hop.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "net/http.h"

namespace vimo::net {

// Decides whether to follow a redirect to `next`; `via` holds the requests already made,
// oldest first. A non-empty error refuses the hop.
using RedirectPolicy = std::function<Error(const Request& next, const std::vector<Request>& via)>;

class Client {
 public:
  Client(std::shared_ptr<Transport> transport, RedirectPolicy policy)
      : transport_(std::move(transport)), policy_(std::move(policy)) {}

  // Sends the request. A transport failure or a refused redirect is reported as
  // `METHOD "url": cause`, the cause staying recognisable.
  Result<ResponsePtr> send(Request request) const;

  const std::shared_ptr<Transport>& transport() const { return transport_; }
  const RedirectPolicy& policy() const { return policy_; }
  // The same policy over another transport.
  Client withTransport(std::shared_ptr<Transport> transport) const { return Client(std::move(transport), policy_); }

 private:
  std::shared_ptr<Transport> transport_;
  RedirectPolicy policy_;
};

}  // namespace vimo::net
