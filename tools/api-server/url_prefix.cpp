/*
 * Checks an address by parsing it, but returns the caller's own text with only the end shortened,
 * so its spelling is kept.
 */
#include "tools/api-server/url_prefix.h"

#include "base/url.h"

namespace vimo::api_server {

Result<std::string> NormalizeUrlPrefix(const std::string& text) {
  auto fail = [&](const std::string& why) { return Fail("address \"" + text + "\": " + why); };
  auto url = Url::Parse(text);
  if (!url) return fail(url.error().message());
  if (url->scheme != "http" && url->scheme != "https") return fail("expected an http or https address");
  if (url->hostname().empty()) return fail("no host");
  if (url->userinfo || url->rawQuery || url->fragment) return fail("no user, query or fragment allowed");
  // A final "/x//" becomes "/x". The host is known not to be empty, so the loop stops there at the
  // latest.
  std::string prefix = text;
  while (prefix.ends_with('/')) prefix.pop_back();
  return prefix;
}

}  // namespace vimo::api_server
