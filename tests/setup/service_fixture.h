// A setup service over the fake platform and an in-process api server publishing one small
// package, with every published state recorded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "setup/service.h"
#include "setup/testing/fake_platform.h"
#include "tools/api-server/server_fixture.h"

namespace vimo::setup::test {

inline constexpr const char* kReleaseVersion = "1.1.0";

class ServiceTest : public api_server::test::ServerFixture {
 protected:
  void SetUp() override;
  void TearDown() override { service_.reset(); }

  // Settings pointing at the fixture's server and folders; mode "auto".
  Config config();
  // Builds the service; `onState` (optional) runs inside the emit function for every copy.
  Service& make(Config c);
  Service& make() { return make(config()); }
  Service& service() { return *service_; }

  // Refresh, wait for it, and forget what it published.
  void refreshed();
  // Start an operation and wait for it to end.
  void run(const std::string& operation, bool keepData = true);

  std::vector<State> states() const;
  std::vector<std::string> phases() const;
  // The phases with runs of the same phase shown once.
  std::vector<std::string> distinctPhases() const;
  State last() const;
  void forget();

  std::string dataRoot() const { return (root() / "data").string(); }
  std::string cache() const { return (root() / "cache").string(); }
  std::string directory() const { return (root() / "programs").string(); }

  std::shared_ptr<FakePlatform> fake = std::make_shared<FakePlatform>();
  std::function<void(const State&)> onState;

 private:
  mutable std::mutex mu_;
  std::vector<State> states_;
  std::unique_ptr<Service> service_;
};

}  // namespace vimo::setup::test
