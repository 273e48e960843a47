#include "loopback_server.h"

#include <stdexcept>

namespace vimo::test {

LoopbackServer::LoopbackServer(const Routes& routes) : server_(std::make_unique<httplib::Server>()), scheme_("http") {
  start(routes);
}

LoopbackServer::LoopbackServer(const Routes& routes, const TestCA& ca)
    : server_(std::make_unique<httplib::SSLServer>(ca.certFile().c_str(), ca.keyFile().c_str())), scheme_("https") {
  start(routes);
}

void LoopbackServer::start(const Routes& routes) {
  routes(*server_);
  // Bound and listening on return, so requests made from now on queue until served.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is lost on a server whose loop has not started yet; one answered request shows
  // that it has.
  httplib::Client probe(url(""));
  probe.enable_server_certificate_verification(false);
  if (!probe.Get("/")) throw std::runtime_error("loopback server does not answer");
}

LoopbackServer::~LoopbackServer() {
  server_->stop();
  thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace vimo::test
