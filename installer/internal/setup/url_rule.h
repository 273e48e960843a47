// The setup service accepts exactly the addresses the downloader accepts, so it shares the
// transfer layer's rule rather than keeping one of its own.
#pragma once

#include "transfer/url_rule.h"

namespace vimo::setup {

using transfer::ValidateURL;

}  // namespace vimo::setup
