// A page handler served on a plain HTTP listener on loopback, so the setup page can be tried
// in any browser: each request runs the handler on a thread of its own and is streamed out.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "shell/page.h"

namespace vimo::ctl {

class PageServer {
 public:
  explicit PageServer(shell::PageHandler handler);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Listens on "HOST:PORT" (port 0 picks a free one). Only loopback hosts are accepted:
  // 127.x.x.x, [::1] and localhost.
  Error start(const std::string& listen);
  // "http://HOST:PORT" once started.
  std::string url() const;
  // Stops listening and ends every exchange still running.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vimo::ctl
