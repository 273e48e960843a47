#include "setup/service_fixture.h"

#include "support/temp_dir.h"
#include "transfer/client.h"

namespace vimo::setup::test {

void ServiceTest::SetUp() {
  // Any bytes do: the fake platform never reads the package.
  vimo::test::WriteFile((packages() / (std::string("VimoLauncher-") + kReleaseVersion + ".msi")).string(),
                        std::string(64 * 1024, 'p'));
  start();
}

Config ServiceTest::config() {
  Config c;
  c.Endpoint = server().listenUrl() + "/config";
  c.Cache = cache();
  c.Directory = directory();
  c.Mode = "auto";
  c.DataRoot = dataRoot();
  c.Client = transfer::Client();
  return c;
}

Service& ServiceTest::make(Config c) {
  service_ = Service::New(fake, [this](const State& s) {
    {
      std::lock_guard lock(mu_);
      states_.push_back(s);
    }
    if (onState) onState(s);
  }, std::move(c));
  return *service_;
}

void ServiceTest::refreshed() {
  ASSERT_FALSE(service_->Refresh());
  service_->wait();
  ASSERT_EQ(last().Phase, "ready") << last().Error;
  forget();
}

void ServiceTest::run(const std::string& operation, bool keepData) {
  auto err = service_->StartOptions(operation, keepData);
  ASSERT_FALSE(err) << err.message();
  service_->wait();
}

std::vector<State> ServiceTest::states() const {
  std::lock_guard lock(mu_);
  return states_;
}

std::vector<std::string> ServiceTest::phases() const {
  std::vector<std::string> out;
  for (const auto& s : states()) out.push_back(s.Phase);
  return out;
}

std::vector<std::string> ServiceTest::distinctPhases() const {
  std::vector<std::string> out;
  for (const auto& p : phases())
    if (out.empty() || out.back() != p) out.push_back(p);
  return out;
}

State ServiceTest::last() const {
  std::lock_guard lock(mu_);
  return states_.empty() ? State{} : states_.back();
}

void ServiceTest::forget() {
  std::lock_guard lock(mu_);
  states_.clear();
}

}  // namespace vimo::setup::test
