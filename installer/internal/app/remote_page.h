// The setup page handler: serves the makers' setup page and its resources on the shell's
// local origin, fetched through the API origin router's client, with a built-in fallback page.
#pragma once

#include <string>

#include "base/error.h"
#include "net/client.h"
#include "shell/page.h"

namespace vimo::app {

// Fails with the URL rule's error ("invalid URL" or "HTTPS required").
Result<shell::PageHandler> remotePage(const std::string& pageURL, const net::Client& routerClient);

}  // namespace vimo::app
