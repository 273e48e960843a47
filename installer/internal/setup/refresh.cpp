// The refresh: detection and the release manifest in the background, the decision whether an
// update runs by itself, and that automatic start.
#include <optional>

#include "setup/refusals.h"
#include "setup/service.h"
#include "setup/versions.h"
#include "setup/vocabulary.h"

namespace vimo::setup {
namespace {

bool AutoUpdateRule(const std::string& mode, const Installation* installed, const std::string& latest) {
  if (mode == mode::kUpdate) return true;
  if (mode == mode::kAuto) return installed && CompareVersions(latest, installed->Version) == 1;
  return false;
}

}  // namespace

Error Service::Refresh() {
  std::optional<Derived> task;  // made under the lock
  std::string mode;
  {
    std::lock_guard lock(mu_);
    if (closing_) return refusal::Closing();
    if (state_.Busy) return refusal::OperationInProgress();
    state_.Busy = true;
    state_.Phase = phase::kLoading;
    state_.Error.clear();
    state_.Outcome.clear();
    state_.Progress.reset();
    release_.reset();
    autoStarted_ = false;
    mode = config_.Mode;
    task = WithCancel(Context::Background());
    cancel_ = task->cancel;
  }
  launch([this, task = *task, mode] {
    refreshTask(task.ctx, mode);
    task.cancel();  // releases the context
  });
  return {};
}

void Service::refreshTask(const Context& ctx, const std::string& mode) {
  Error err;
  std::shared_ptr<const Installation> installed;
  bool healthy = false;
  if (auto detected = platform_->Detect()) {
    installed = *detected;
    healthy = installed && platform_->Healthy(installed->Directory);
  } else {
    err = detected.error();
  }

  std::shared_ptr<const Release> loaded;
  if (!err && mode != mode::kUninstall) {
    if (auto release = loadRelease(ctx))
      loaded = std::make_shared<const Release>(std::move(*release));
    else
      err = release.error();
  }

  update([&](State& s) {
    if (!err) release_ = loaded;
    s.Busy = false;
    s.Installed = installed;
    s.Healthy = healthy;
    s.Latest = loaded ? loaded->Version : "";
    s.Locale = storedLocale(s.Locale);
    s.AutoUpdate = AutoUpdateRule(mode, installed.get(), s.Latest);
    s.Phase = err ? phase::kError : phase::kReady;
    s.Error = err ? err.message() : "";
  });
  startAutomaticUpdate();
}

void Service::startAutomaticUpdate() {
  {
    std::lock_guard lock(mu_);
    if (!ready_ || autoStarted_ || state_.Busy || state_.Phase != phase::kReady || !state_.AutoUpdate) return;
    autoStarted_ = true;
  }
  if (auto err = StartOptions(mode::kUpdate, true)) {
    update([&](State& s) {
      s.Phase = phase::kError;
      s.Error = err.message();
    });
  }
}

}  // namespace vimo::setup
