#include "setup/testing/fake_platform.h"

#include <chrono>
#include <filesystem>

#include "base/path_text.h"

namespace vimo::setup {
namespace {

constexpr const char* kProductCode = "{00000000-0000-0000-0000-000000000001}";

std::string VersionOfPackage(const std::string& package) {
  std::string name = PathToUtf8(PathFromUtf8(package).filename());
  return name.substr(0, name.find('-'));
}

}  // namespace

class FakePlatform::HeldLock : public Closer {
 public:
  explicit HeldLock(FakePlatform& fake) : fake_(fake) {}
  Error Close() override {
    std::lock_guard lock(fake_.mu_);
    if (closed_) return {};
    closed_ = true;
    fake_.calls_.push_back({"Close", {}});
    fake_.locked_ = false;
    return {};
  }
  ~HeldLock() override { Close(); }

 private:
  FakePlatform& fake_;
  bool closed_ = false;  // guarded by the fake's lock
};

void FakePlatform::setInstalled(std::optional<Installation> installation, bool healthy) {
  std::lock_guard lock(mu_);
  installed_ = std::move(installation);
  healthy_ = healthy;
}

void FakePlatform::setHealthy(bool healthy) {
  std::lock_guard lock(mu_);
  healthy_ = healthy;
}

void FakePlatform::setRunning(std::vector<std::string> programs) {
  std::lock_guard lock(mu_);
  running_ = std::move(programs);
}

void FakePlatform::setParentRunning(bool running) {
  std::lock_guard lock(mu_);
  parentRunning_ = running;
}

void FakePlatform::setInstallVersion(std::string version) {
  std::lock_guard lock(mu_);
  installVersion_ = std::move(version);
}

void FakePlatform::setReboot(bool reboot) {
  std::lock_guard lock(mu_);
  reboot_ = reboot;
}

void FakePlatform::setSessionProgress(std::vector<OperationProgress> reports) {
  std::lock_guard lock(mu_);
  sessionProgress_ = std::move(reports);
}

void FakePlatform::script(const std::string& op, std::vector<Error> results) {
  std::lock_guard lock(mu_);
  auto& queue = scripts_[op];
  queue.insert(queue.end(), results.begin(), results.end());
}

void FakePlatform::onCall(const std::string& op, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  hooks_[op] = std::move(fn);
}

void FakePlatform::hold(const std::string& op) {
  std::lock_guard lock(mu_);
  holds_.insert(op);
}

void FakePlatform::release(const std::string& op) {
  std::lock_guard lock(mu_);
  holds_.erase(op);
  cv_.notify_all();
}

bool FakePlatform::waitHeld(const std::string& op) {
  std::unique_lock lock(mu_);
  // A guard against a hung test, not a timing: the call is normally there at once.
  return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_.count(op) > 0; });
}

std::vector<FakePlatform::Call> FakePlatform::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FakePlatform::callNames() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const auto& c : calls_) names.push_back(c.op);
  return names;
}

bool FakePlatform::called(const std::string& op) const {
  std::lock_guard lock(mu_);
  for (const auto& c : calls_)
    if (c.op == op) return true;
  return false;
}

std::optional<Installation> FakePlatform::installed() const {
  std::lock_guard lock(mu_);
  return installed_;
}

std::optional<Context::Clock::time_point> FakePlatform::parentDeadline() const {
  std::lock_guard lock(mu_);
  return parentDeadline_;
}

Error FakePlatform::enter(const std::string& op, std::vector<std::string> args, const Context* ctx) {
  // Registered before taking the lock: the hook runs at once when the context has ended.
  DoneHook wake;
  if (ctx) wake = ctx->onDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    calls_.push_back({op, std::move(args)});
    if (auto it = hooks_.find(op); it != hooks_.end()) hook = it->second;
  }
  if (hook) hook();

  std::unique_lock lock(mu_);
  if (holds_.count(op)) {
    auto it = waiting_.insert(op);
    cv_.notify_all();
    cv_.wait(lock, [&] { return !holds_.count(op) || (ctx && ctx->done()); });
    waiting_.erase(it);
    if (ctx && ctx->done()) return ctx->err();
  }
  auto& queue = scripts_[op];
  if (queue.empty()) return {};
  Error scripted = queue.front();
  queue.pop_front();
  return scripted;
}

Result<bool> FakePlatform::session(const std::string& op, std::vector<std::string> args,
                                   const OperationProgressFunc& progress, const std::function<void()>& effect) {
  if (auto err = enter(op, std::move(args))) return Fail(err);
  std::vector<OperationProgress> reports;
  {
    std::lock_guard lock(mu_);
    reports = sessionProgress_;
  }
  for (const auto& p : reports)
    if (progress) progress(p);
  std::lock_guard lock(mu_);
  effect();
  return reboot_;
}

Error FakePlatform::Cleanup(bool keepData) { return enter("Cleanup", {keepData ? "true" : "false"}); }

Result<std::shared_ptr<const Installation>> FakePlatform::Detect() {
  if (auto err = enter("Detect", {})) return Fail(err);
  std::lock_guard lock(mu_);
  if (!installed_) return std::shared_ptr<const Installation>();
  return std::make_shared<const Installation>(*installed_);
}

bool FakePlatform::Healthy(const std::string& directory) {
  // Not recorded as a call: the service runs it under its lock, at its own pace.
  std::lock_guard lock(mu_);
  return healthy_ && installed_ && installed_->Directory == directory;
}

Result<bool> FakePlatform::Install(const std::string& package, const std::string& directory, const std::string& log,
                                   const OperationProgressFunc& progress) {
  return session("Install", {package, directory, log}, progress, [&] {
    installed_ = Installation{installVersion_.empty() ? VersionOfPackage(package) : installVersion_, directory,
                              kProductCode};
    healthy_ = true;
  });
}

Result<std::unique_ptr<Closer>> FakePlatform::Lock(const std::string& path) {
  if (auto err = enter("Lock", {path})) return Fail(err);
  std::lock_guard lock(mu_);
  if (locked_) return Fail("another installer is running");
  locked_ = true;
  return std::unique_ptr<Closer>(new HeldLock(*this));
}

Error FakePlatform::Open(const std::string& directory) { return enter("Open", {directory}); }

Error FakePlatform::Preflight(const std::string& directory, std::int64_t size) {
  return enter("Preflight", {directory, std::to_string(size)});
}

Error FakePlatform::Quiesce(const Context& ctx, const ConfirmFunc& confirm) {
  if (auto err = enter("Quiesce", {}, &ctx)) return err;
  std::vector<std::string> running;
  {
    std::lock_guard lock(mu_);
    running = running_;
  }
  if (running.empty()) return {};
  if (!confirm || !confirm(running)) return errors::ContextCanceled();
  std::lock_guard lock(mu_);
  running_.clear();
  return {};
}

Result<bool> FakePlatform::Repair(const std::string& package, const std::string& directory, const std::string& log,
                                  const OperationProgressFunc& progress) {
  return session("Repair", {package, directory, log}, progress, [&] { healthy_ = true; });
}

Result<bool> FakePlatform::Uninstall(const std::string& productCode, const std::string& directory,
                                     const std::string& log, const OperationProgressFunc& progress) {
  return session("Uninstall", {productCode, directory, log}, progress, [&] {
    installed_.reset();
    healthy_ = false;
  });
}

Error FakePlatform::WaitParent(const Context& ctx, std::uint32_t pid) {
  {
    std::lock_guard lock(mu_);
    parentDeadline_ = ctx.deadline();
  }
  if (auto err = enter("WaitParent", {std::to_string(pid)}, &ctx)) return err;
  bool running;
  {
    std::lock_guard lock(mu_);
    running = parentRunning_;
  }
  return running ? ctx.wait() : Error{};
}

}  // namespace vimo::setup
