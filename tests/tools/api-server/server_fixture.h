// An in-process api server on a free loopback port, with folders for packages and
// installer files that tests fill in.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_dir.h"
#include "tools/api-server/api_server.h"

namespace vimo::api_server::test {

class ServerFixture : public ::testing::Test {
 protected:
  ServerFixture() {
    std::filesystem::create_directory(packages());
    std::filesystem::create_directory(installer());
  }

  std::filesystem::path packages() const { return dir_.path() / "packages"; }
  std::filesystem::path installer() const { return dir_.path() / "installer"; }
  std::filesystem::path root() const { return dir_.path(); }

  // Starts a server over the fixture's folders; `options` may add to them.
  ApiServer& start(ApiServerOptions options = {}) {
    options.host = "127.0.0.1";
    options.port = 0;
    options.quiet = true;
    if (options.packagesDir.empty()) options.packagesDir = packages().string();
    if (options.installerDir.empty()) options.installerDir = installer().string();
    auto& server = servers_.emplace_back(std::make_unique<ApiServer>(std::move(options)));
    auto err = server->start();
    EXPECT_FALSE(err) << err.message();
    return *server;
  }

  ApiServer& server() { return *servers_.front(); }
  int port() { return server().port(); }
  httplib::Client client() { return httplib::Client("127.0.0.1", port()); }

 private:
  vimo::test::TempDir dir_;
  std::vector<std::unique_ptr<ApiServer>> servers_;
};

}  // namespace vimo::api_server::test
