/*
 * Builds the page handler from the URL, serves it on the requested address and blocks until the
 * context ends.
 */
#include "tools/vimoctl/serve_page_command.h"

#include <cstdio>

#include "app/remote_page.h"
#include "tools/vimoctl/page_server.h"

namespace vimo::ctl {

Error ServePage(const Env& env, const CommandLine& cl) {
  auto uiURL = cl.value("ui-url");
  auto listen = cl.value("listen");
  if (!uiURL || !listen || !cl.positional.empty())
    return Error::New("usage: vimoctl serve-page --ui-url URL --listen 127.0.0.1:PORT");
  auto handler = app::remotePage(*uiURL, env.client, env.isAPI);
  if (!handler) return Error::Wrap("--ui-url", handler.error());
  PageServer server(std::move(*handler));
  if (auto err = server.start(*listen)) return err;
  std::printf("listening on %s\n", server.url().c_str());
  // Flushed before the wait, so a script reading through a pipe learns the address at once,
  // including a port picked for port 0.
  std::fflush(stdout);
  env.ctx.wait();
  server.stop();
  return {};
}

}  // namespace vimo::ctl
