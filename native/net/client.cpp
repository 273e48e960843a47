#include "net/client.h"

#include "base/outside_text.h"
#include "base/url.h"

namespace vimo::net {
namespace {

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Error RequestError(const Request& req, Error cause) {
  return Error::Wrap(req.method + " " + QuoteOutside(req.url), std::move(cause));
}

// The next hop of a redirect: 301, 302 and 303 turn into a GET without a body (a HEAD stays
// a HEAD); 307 and 308 repeat the method and body. Credentials never leave their host.
Result<Request> NextHop(const Request& current, const Response& response) {
  auto base = Url::Parse(current.url);
  auto ref = Url::Parse(response.headers.get("Location"));
  if (!base) return Fail(Error::Wrap("failed to parse request URL", base.error()));
  if (!ref) return Fail(Error::Wrap("failed to parse Location header", ref.error()));
  Url target = base->resolve(*ref);

  Request next = current;
  next.url = target.str();
  next.host.clear();
  if (response.status != 307 && response.status != 308) {
    if (next.method != "HEAD") next.method = "GET";
    next.body.reset();
    next.headers.remove("Content-Type");
    next.headers.remove("Content-Length");
  }
  if (target.host != base->host) {
    next.headers.remove("Authorization");
    next.headers.remove("Cookie");
  }
  return next;
}

// A fragment names a place inside the resource and is never sent.
std::string WithoutFragment(const std::string& address) {
  auto url = Url::Parse(address);
  if (!url || !url->fragment) return address;
  url->fragment.reset();
  return url->str();
}

}  // namespace

Result<ResponsePtr> Client::send(Request request) const {
  std::vector<Request> via;
  for (;;) {
    auto result = transport_->RoundTrip(request);
    if (!result) return Fail(RequestError(request, result.error()));
    ResponsePtr response = std::move(*result);
    if (!response) return Fail(RequestError(request, Error::New("transport returned no response")));
    if (!IsRedirect(response->status) || !response->headers.has("Location")) {
      response->request = std::move(request);
      return response;
    }
    auto next = NextHop(request, *response);
    if (!next) return Fail(RequestError(request, next.error()));
    via.push_back(std::move(request));
    if (policy_) {
      if (auto refused = policy_(*next, via)) return Fail(RequestError(*next, refused));
    }
    response.reset();  // closes the redirect's body before the next hop
    request = std::move(*next);
    request.url = WithoutFragment(request.url);
  }
}

}  // namespace vimo::net
