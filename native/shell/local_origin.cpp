// The shell's own origin.
#include "shell/local_origin.h"

#include "base/outside_text.h"
#include "base/url.h"

namespace vimo::shell {
namespace {

bool OnLocalOrigin(const Url& url) {
  return url.scheme == kLocalScheme && url.hasAuthority && !url.userinfo && url.host == "app";
}

}  // namespace

bool IsLocalOrigin(const std::string& uri) {
  auto url = Url::Parse(uri);
  return url && OnLocalOrigin(*url);
}

Result<PageRequest> PageRequestFor(const std::string& uri) {
  auto url = Url::Parse(uri);
  if (!url) return Fail(Error::Wrap("page address", url.error()));
  if (!OnLocalOrigin(*url)) return Fail("page address: not on the local origin: " + CapOutside(uri));
  PageRequest request;
  request.path = url->path();
  if (request.path.empty()) request.path = "/";
  std::string raw = url->rawPath.empty() ? "/" : url->rawPath;
  if (raw != request.path) request.rawPath = raw;
  request.rawQuery = url->rawQuery.value_or("");
  return request;
}

}  // namespace vimo::shell
