// A cpp-httplib server on a free loopback port, serving on its own thread while the fixture lives.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/test_ca.h"

namespace vimo::test {

class LoopbackServer {
 public:
  using Routes = std::function<void(httplib::Server&)>;

  // Plain HTTP.
  explicit LoopbackServer(const Routes& routes);
  // HTTPS with the authority's server certificate.
  LoopbackServer(const Routes& routes, const TestCA& ca);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "scheme://127.0.0.1:port" followed by `path`.
  std::string url(const std::string& path) const;

 private:
  void start(const Routes& routes);

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace vimo::test
