#include "setup/service.h"

#include "preferences/locale.h"
#include "routing/router.h"
#include "setup/vocabulary.h"

namespace vimo::setup {

std::unique_ptr<Service> Service::New(std::shared_ptr<Platform> platform, EmitFunc emit, Config config) {
  net::Client client =
      config.Client ? *config.Client : routing::Client({}, routing::Origins::BuiltIn(), {}, config.RouterTimings).client;
  return std::unique_ptr<Service>(new Service(std::move(platform), std::move(emit), std::move(config), std::move(client)));
}

Service::Service(std::shared_ptr<Platform> platform, EmitFunc emit, Config config, net::Client client)
    : config_(std::move(config)), platform_(std::move(platform)), client_(std::move(client)), emit_(std::move(emit)) {
  state_.Phase = phase::kLoading;
  state_.Mode = config_.Mode;
  state_.Locale = storedLocale(preferences::kDefaultLocale);
}

Service::~Service() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    cancel_();
  }
  tasks_.closeAndJoin();
}

State Service::Snapshot() const {
  std::lock_guard lock(mu_);
  return state_;
}

void Service::update(const std::function<void(State&)>& mutate) {
  State copy;
  {
    std::lock_guard lock(mu_);
    mutate(state_);
    copy = state_;
  }
  publish(copy);
}

void Service::publish(const State& copy) const {
  if (emit_) emit_(copy);
}

void Service::wait() { tasks_.join(); }

Result<Release> Service::loadRelease(const Context& ctx) const {
  auto [limited, cancel] = WithTimeout(ctx, config_.ManifestDeadline);
  auto release = LoadRelease(limited, client_, config_.Endpoint);
  cancel();
  return release;
}

std::string Service::storedLocale(const std::string& current) const {
  // Without a data root nothing is stored, so a choice made in this run must not be lost.
  return config_.DataRoot.empty() ? current : preferences::Locale(config_.DataRoot);
}

}  // namespace vimo::setup
