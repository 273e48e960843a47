// The operation pipeline: lock, parent wait, detection, the package, stopping programs,
// Windows Installer, cleanup and verification, each failing step marked with its outcome.
#include <chrono>
#include <optional>

#include "setup/refusals.h"
#include "setup/service.h"
#include "setup/versions.h"
#include "setup/vocabulary.h"
#include "transfer/local_file.h"

namespace vimo::setup {
namespace {

using transfer::JoinPath;

// Closes the operation lock on every way out of the pipeline.
struct LockHolder {
  // Stays null until Lock succeeds, in which case the destructor has nothing to close.
  std::unique_ptr<Closer> closer;
  ~LockHolder() {
    // A failed close cannot change the operation's result; the next Lock reports a stuck one.
    if (closer) closer->Close();
  }
};

}  // namespace

// The clock can be replaced through config_. With operation "x" and a time of 5 the file is
// "x-5.log" in the cache folder.
std::string Service::logPath(const std::string& operation) const {
  std::int64_t now = config_.NowMillis
                         ? config_.NowMillis()
                         : std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  return JoinPath(config_.Cache, operation + "-" + std::to_string(now) + ".log");
}

// Records only the outcome code and hands the error back unchanged, so a step can fail in one
// return statement. The phase and the error text are set later by operationTask.
Error Service::failWith(const char* outcomeCode, Error err) {
  update([&](State& s) { s.Outcome = outcomeCode; });
  return err;
}

// Sets the phase directly and not through update, because the context check and the change must
// happen under one lock hold. If the context has already ended, the phase stays as it was.
Error Service::enterMSI(const Context& ctx, const char* phaseName) {
  State copy;
  {
    std::lock_guard lock(mu_);
    // Cancel reads the phase under this lock: either it came first, or it is refused from now on.
    if (auto err = ctx.err()) return err;
    state_.Phase = phaseName;
    copy = state_;
  }
  publish(copy);
  return {};
}

void Service::reportProgress(const OperationProgress& progress) {
  auto record = std::make_shared<const OperationProgress>(progress);
  update([&](State& s) { s.Progress = record; });
}

Error Service::run(const Context& ctx, const std::string& operation, bool keepData, const Release& release) {
  const bool uninstall = operation == mode::kUninstall;
  // The lock file, the logs and the packages all live under this folder, so it must exist before
  // the lock is taken.
  if (auto err = transfer::LocalFile::CreateDirectories(config_.Cache)) return err;

  LockHolder held;
  if (auto lock = platform_->Lock(JoinPath(config_.Cache, "operation.lock")))
    held.closer = std::move(*lock);
  else
    return lock.error();

  if (!uninstall)
    if (auto err = waitParent(ctx)) return err;

  auto detected = platform_->Detect();
  if (!detected) return detected.error();
  const std::shared_ptr<const Installation> installed = *detected;

  // An update to the same or an older version ends as a success if the installation is healthy.
  // This comes before the downgrade check, so a healthy newer installation is not reported as a
  // refused downgrade; a damaged one goes on.
  if (operation == mode::kUpdate && installed && CompareVersions(release.Version, installed->Version) <= 0 &&
      platform_->Healthy(installed->Directory))
    return {};
  if (!uninstall && installed && CompareVersions(release.Version, installed->Version) == -1)
    return refusal::DowngradeNotAllowed();

  // An existing installation keeps its folder; the configured one serves when nothing is installed
  // or its folder is unknown.
  const std::string target = installed && !installed->Directory.empty() ? installed->Directory : config_.Directory;
  const std::string log = logPath(operation);
  update([&](State& s) { s.Log = log; });

  std::string package;
  if (!uninstall) {
    // Comes before the download, so a failed precheck costs no transfer.
    if (auto err = platform_->Preflight(target, release.Size)) return failWith(outcome::kPreflightFailed, err);
    auto fetched = fetchPackage(ctx, release);
    if (!fetched) return failWith(outcome::kDownloadFailed, fetched.error());
    package = *fetched;
  }

  update([](State& s) { s.Phase = phase::kWaiting; });
  // Ends a cancelled operation before any program is asked to stop. enterMSI checks once more, for
  // a cancel that arrives during Quiesce.
  if (auto err = ctx.err()) return err;
  if (auto err = platform_->Quiesce(ctx, config_.ConfirmStop)) return err;
  if (auto err = enterMSI(ctx, uninstall ? phase::kUninstalling : phase::kInstalling)) return err;

  // From here on nothing looks at the context: Windows Installer cannot be stopped halfway.
  auto session = runInstaller(uninstall, installed.get(), package, target, log, release);
  if (!session) return failWith(outcome::kInstallerFailed, session.error());
  const bool reboot = *session;
  update([&](State& s) { s.Reboot = reboot; });

  // Cleanup comes before the reboot test, so an uninstall that needs a restart still does it.
  if (uninstall)
    if (auto err = cleanUp(keepData)) return failWith(outcome::kCleanupFailed, err);
  // With a restart pending, the system may not show the final result yet, so verification is
  // skipped and the operation counts as done.
  if (reboot) return {};
  return verify(uninstall, release);
}

Error Service::waitParent(const Context& ctx) {
  std::uint32_t parent;
  {
    // Only the copy is made under the lock; the wait may be long and would otherwise block Cancel
    // and the state updates.
    std::lock_guard lock(mu_);
    parent = config_.ParentPID;
  }
  if (parent == 0) return {};
  auto [waitCtx, cancel] = WithTimeout(ctx, config_.ParentDeadline);
  Error err = platform_->WaitParent(waitCtx, parent);
  cancel();
  return err;
}

Result<std::string> Service::fetchPackage(const Context& ctx, const Release& release) {
  const Downloader fetcher{client_, JoinPath(config_.Cache, "packages"), config_.Fetch};
  std::vector<std::string> addresses{release.DownloadURL};
  addresses.insert(addresses.end(), release.Mirrors.begin(), release.Mirrors.end());
  std::vector<Route> routes =
      addresses.size() >= 2 ? fetcher.Rank(ctx, addresses) : std::vector<Route>{Route{addresses.front()}};

  auto downloading = [this](const transfer::TransferProgress& p) {
    update([&](State& s) {
      s.Phase = phase::kDownloading;
      s.Received = p.received;
      s.Total = p.total;
      s.Rate = p.rate;
      s.Route = p.route;
    });
  };
  auto verifying = [this] { update([](State& s) { s.Phase = phase::kVerifying; }); };
  return fetcher.Fetch(ctx, routes, downloading, release, verifying);
}

Result<bool> Service::runInstaller(bool uninstall, const Installation* installed, const std::string& package,
                                   const std::string& target, const std::string& log, const Release& release) {
  OperationProgressFunc progress = [this](const OperationProgress& p) { reportProgress(p); };
  if (uninstall) {
    if (!installed) return false;
    return platform_->Uninstall(installed->ProductCode, installed->Directory, log, progress);
  }
  if (!installed || CompareVersions(installed->Version, release.Version) != 0)
    return platform_->Install(package, target, log, progress);
  return platform_->Repair(package, target, log, progress);
}

Error Service::cleanUp(bool keepData) {
  update([](State& s) {
    s.Phase = phase::kCleaning;
    // Drops the installer's last progress, which would otherwise stay on show during a step that
    // reports none.
    s.Progress.reset();
  });
  return platform_->Cleanup(keepData);
}

Error Service::verify(bool uninstall, const Release& release) {
  update([](State& s) {
    s.Phase = phase::kChecking;
    s.Progress.reset();
  });
  auto after = platform_->Detect();
  if (!after) return failWith(outcome::kVerificationFailed, after.error());
  // After an uninstall the test is reversed: finding an installation is the failure.
  if (uninstall) return *after ? failWith(outcome::kVerificationFailed, refusal::UninstallDidNotRemove()) : Error{};
  const auto& now = *after;
  // The null test comes first because the other two conditions dereference the installation. A
  // matching version is not enough; the folder must be healthy too.
  if (!now || CompareVersions(now->Version, release.Version) != 0 || !platform_->Healthy(now->Directory))
    return failWith(outcome::kVerificationFailed, refusal::VersionNotVerified());
  return {};
}

}  // namespace vimo::setup
