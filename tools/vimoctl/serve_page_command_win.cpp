// The Windows build has no HTTP server library (Debian's cpp-httplib is built for the host
// only), so serve-page says so instead of serving.
#include "tools/vimoctl/serve_page_command.h"

namespace vimo::ctl {

Error ServePage(const Env&, const CommandLine&) {
  return Error::New("serve-page is not available in the Windows build");
}

}  // namespace vimo::ctl
