// The setup page proxy's base-tag rewrite of a fetched page: the page URL's path, a NUL, then
// the HTML.
#include "app/base_tag.h"
#include "fuzz/input_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [path, html] = vimo::fuzz::SplitOnce(vimo::fuzz::AsText(data, size));
  (void)vimo::app::InsertBaseTag(vimo::app::StripBaseTags(html), path);
  return 0;
}
