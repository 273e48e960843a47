// The setup page handler: serves the makers' setup page and its resources on the shell's
// local origin, fetched through the API origin router's client, with a built-in fallback page.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "net/client.h"
#include "shell/page.h"

namespace vimo::app {

struct PageOptions {
  // Bounds each upstream exchange, reading of the answer included.
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(60);
};

// Fails with the URL rule's error ("invalid URL" or "HTTPS required").
Result<shell::PageHandler> remotePage(const std::string& pageURL, const net::Client& routerClient);
Result<shell::PageHandler> remotePage(const std::string& pageURL, const net::Client& routerClient,
                                      const PageOptions& options);

}  // namespace vimo::app
