/*
 * Checks the form of a parsed address before its scheme, so a malformed https address is answered
 * with "invalid URL".
 */
#include "transfer/url_rule.h"

#include "base/url.h"

namespace vimo::transfer {

Error ValidateURL(const std::string& address) {
  auto url = Url::Parse(address);
  if (!url || !url->hasAuthority || url->host.empty() || url->hostname().empty() || url->userinfo ||
      (url->fragment && !url->fragment->empty()))
    return Error::New("invalid URL");
  if (url->scheme == "https") return {};
  if (url->scheme == "http") {
    auto host = url->hostname();
    if (host == "127.0.0.1" || host == "localhost") return {};
  }
  return Error::New("HTTPS required");
}

}  // namespace vimo::transfer
