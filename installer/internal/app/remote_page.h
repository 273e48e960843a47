// The setup page handler: serves the makers' setup page and its resources on the shell's
// local origin, fetched through the API origin router's client, with a built-in fallback page.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "net/client.h"
#include "shell/page.h"

namespace vimo::app {

struct PageOptions {
  // Bounds each upstream exchange, reading of the answer included.
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(60);
};

// Whether an address names the API, whose origins a redirect may move between; an empty
// rule names none.
using APIRule = std::function<bool(const std::string& address)>;

// Fails with the URL rule's error ("invalid URL" or "HTTPS required"). `isAPI` is the rule of
// the router behind `routerClient`.
Result<shell::PageHandler> remotePage(const std::string& pageURL, const net::Client& routerClient, APIRule isAPI);
Result<shell::PageHandler> remotePage(const std::string& pageURL, const net::Client& routerClient, APIRule isAPI,
                                      const PageOptions& options);

}  // namespace vimo::app
