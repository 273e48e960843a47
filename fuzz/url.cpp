// Addresses from manifests, the command line and Location headers: the parser, its views, and
// the resolution of one address against another (the input's two NUL-separated parts).
#include "base/url.h"
#include "fuzz/input_parts.h"

namespace {

void Views(const vimo::Url& url) {
  (void)url.hostname();
  (void)url.port();
  (void)url.path();
  (void)url.requestTarget();
  (void)url.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [baseText, refText] = vimo::fuzz::SplitOnce(vimo::fuzz::AsText(data, size));
  auto base = vimo::Url::Parse(baseText);
  if (!base) return 0;
  Views(*base);
  auto ref = vimo::Url::Parse(refText);
  if (!ref) return 0;
  Views(*ref);
  auto resolved = base->resolve(*ref);
  Views(resolved);
  (void)vimo::Url::Parse(resolved.str());
  return 0;
}
