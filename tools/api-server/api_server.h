// The reference makers' API server: release manifest, packages, installer web files and
// health, with faults injected on demand. Used for development, demos and tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "tools/api-server/fault.h"

namespace vimo::api_server {

struct ApiServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;             // 0 picks a free port
  std::string tlsCert;         // both set: HTTPS
  std::string tlsKey;
  std::string origin;          // prefix of manifest addresses; empty: where the server listens
  std::string packagesDir;     // empty: no release
  std::string installerDir;    // empty: /installer/ answers 404
  std::vector<std::string> mirrors;  // address prefixes of other servers holding /packages/
  std::vector<Fault> faults;
  bool quiet = false;          // no request log on stderr
};

class ApiServer {
 public:
  explicit ApiServer(ApiServerOptions options);
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  // Binds and starts serving on a thread of its own; the port accepts connections on return.
  Error start();
  // Stops serving; returns promptly even while responses are stalled. Idempotent.
  void stop();

  int port() const;
  // "http(s)://HOST:PORT" as it listens.
  std::string listenUrl() const;
  // The prefix written into manifest addresses.
  std::string origin() const;
  // Replaces the fault rules; applies to requests that arrive afterwards.
  void setFaults(std::vector<Fault> faults);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vimo::api_server
