// The operation task: the repair's own manifest load, the pipeline, detection again, the
// launch after an automatic update, and the final change.
#include "setup/service.h"
#include "setup/vocabulary.h"

namespace vimo::setup {

void Service::operationTask(const Context& ctx, const std::string& operation, bool keepData, Release release) {
  Error err;
  if (operation == mode::kRepair && release.Version.empty()) {
    if (auto loaded = loadRelease(ctx)) {
      release = *loaded;
      // The loaded release is also kept in release_, so later starts find it there.
      update([&](State& s) {
        release_ = std::make_shared<const Release>(release);
        s.Latest = release.Version;
      });
    } else {
      err = loaded.error();
    }
  }
  if (!err) err = run(ctx, operation, keepData, release);

  std::shared_ptr<const Installation> installed;
  // Runs after a failed operation too, so the final state shows what is really installed. A
  // detection error is reported only if nothing failed earlier.
  if (auto detected = platform_->Detect())
    installed = *detected;
  else if (!err)
    err = detected.error();

  if (!err && operation == mode::kUpdate && installed) {
    State now = Snapshot();
    if (now.AutoUpdate && !now.Reboot) {
      // The update itself has succeeded here, yet a program that cannot be opened turns the result
      // into an error with its own outcome.
      if (auto opened = platform_->Open(installed->Directory)) {
        update([](State& s) { s.Outcome = outcome::kLaunchFailed; });
        err = opened;
      }
    }
  }

  // Busy falls in the same update that sets the final phase and error, so no snapshot shows an
  // idle service still in a working phase.
  update([&](State& s) {
    s.Busy = false;
    s.Installed = installed;
    s.Healthy = installed && platform_->Healthy(installed->Directory);
    if (!err) {
      s.Phase = phase::kCompleted;
      s.Progress = std::make_shared<const OperationProgress>(OperationProgress{100, true, ""});
    } else if (err.is(errors::ContextCanceled())) {
      s.Phase = phase::kCancelled;
      s.Error.clear();
    } else {
      s.Phase = phase::kError;
      s.Error = err.message();
    }
  });
}

}  // namespace vimo::setup
