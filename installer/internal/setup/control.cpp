// The calls the page and the shell make: selection, locale, start, cancel and open.
#include <optional>

#include "preferences/locale.h"
#include "setup/refusals.h"
#include "setup/service.h"
#include "setup/vocabulary.h"

namespace vimo::setup {

Error Service::SelectMode(const std::string& mode) { return SelectLaunch(mode, 0); }

// The mode goes into config_ and state_ under one lock, so the two cannot disagree, and clearing
// autoStarted_ forgets an earlier automatic start. The inner scope drops the lock before Refresh
// runs. A pid of 0, as SelectMode passes, means there is no parent process for waitParent to wait
// on.
Error Service::SelectLaunch(const std::string& mode, std::uint32_t pid) {
  if (!IsMode(mode)) return refusal::InvalidMaintenanceMode();
  {
    std::lock_guard lock(mu_);
    if (state_.Busy) return refusal::OperationInProgress();
    config_.Mode = mode;
    state_.Mode = mode;
    config_.ParentPID = pid;
    autoStarted_ = false;
  }
  return Refresh();
}

Error Service::SetLocale(const std::string& locale) {
  if (!preferences::IsLocale(locale)) return refusal::InvalidLanguage();
  std::lock_guard lock(mu_);
  if (state_.Busy) return refusal::OperationInProgress();
  // Saved before state_ changes, so a failed write leaves the old locale showing. With an empty
  // DataRoot the choice lives only in state_.
  if (!config_.DataRoot.empty())
    if (auto err = preferences::SetLocale(config_.DataRoot, locale)) return err;
  state_.Locale = locale;
  return {};
}

void Service::Ready() {
  {
    std::lock_guard lock(mu_);
    ready_ = true;
  }
  startAutomaticUpdate();
}

Error Service::Start(const std::string& operation) { return StartOptions(operation, true); }

Error Service::StartOptions(const std::string& operation, bool keepData) {
  if (!IsOperation(operation)) return refusal::InvalidOperation();
  State copy;
  Release release;
  std::optional<Derived> task;  // made under the lock
  {
    // The busy check and the setting of Busy share one lock hold, so of two simultaneous starts
    // only one gets through.
    std::lock_guard lock(mu_);
    if (closing_) return refusal::Closing();
    if (state_.Busy) return refusal::OperationInProgress();
    // A repair passes without a release because operationTask loads one itself, and an uninstall
    // needs none.
    if ((operation == mode::kInstall || operation == mode::kUpdate) && !release_) return refusal::ReleaseNotReady();
    task = WithCancel(Context::Background());
    cancel_ = task->cancel;
    state_.Busy = true;
    state_.Error.clear();
    state_.Reboot = false;
    state_.Received = 0;
    state_.Total = 0;
    state_.Rate = 0;
    state_.Outcome.clear();
    state_.Progress.reset();
    state_.Mode = operation;
    config_.Mode = operation;
    state_.KeepData = keepData;
    state_.Phase = operation == mode::kUninstall ? phase::kWaiting : phase::kProbing;
    // The task works on its own copy. Without a release_ the copy keeps an empty Version, which is
    // how operationTask knows that a repair must load the manifest.
    if (release_) release = *release_;
    copy = state_;
  }
  publish(copy);
  launch([this, task = *task, operation, keepData, release] {
    operationTask(task.ctx, operation, keepData, release);
    task.cancel();  // releases the context
  });
  return {};
}

Error Service::Cancel() {
  std::lock_guard lock(mu_);
  // enterMSI changes the phase under this same lock, so a cancel is either seen there or refused
  // here.
  if (InsideInstaller(state_.Phase)) return refusal::InstallerRunning();
  cancel_();
  return {};
}

Error Service::Open() {
  if (Snapshot().Busy) return refusal::OperationInProgress();
  auto detected = platform_->Detect();
  if (!detected) return detected.error();
  if (!*detected) return refusal::NotInstalled();
  return platform_->Open((*detected)->Directory);
}

}  // namespace vimo::setup
