// A scriptable stand-in for the host platform, for tests and for trying the service alone:
// records every call in order, returns scripted results, and can hold any operation.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "setup/platform.h"

namespace vimo::setup {

// Unscripted, the fake starts with nothing installed and every operation succeeds: Install
// and Repair record the package's version (its file name up to the first "-", as the package
// cache names it) as installed and healthy, Uninstall removes the installation.
class FakePlatform : public Platform {
 public:
  struct Call {
    std::string op;                 // "Detect", "Install", ...; "Close" for the lock's closer
    std::vector<std::string> args;  // the arguments as text
  };

  // --- scripting ---
  void setInstalled(std::optional<Installation> installation, bool healthy = true);
  void setHealthy(bool healthy);
  // Programs Quiesce finds running: it asks confirm and fails with the cancellation error when
  // the answer is no (or there is no confirm function).
  void setRunning(std::vector<std::string> programs);
  // WaitParent waits for its context to end instead of returning at once.
  void setParentRunning(bool running);
  // Install and Repair record this version instead of the package's.
  void setInstallVersion(std::string version);
  void setReboot(bool reboot);
  // Reports each of these to the progress function during a session.
  void setSessionProgress(std::vector<OperationProgress> reports);
  // The next calls of `op`, in order, fail with these errors; an empty error lets that call
  // behave as unscripted.
  void script(const std::string& op, std::vector<Error> results);
  // Runs `fn` inside every call of `op`, after recording it and outside the fake's lock.
  void onCall(const std::string& op, std::function<void()> fn);

  // --- holding ---
  // Calls of `op` stop after being recorded until released; one that takes a context also
  // returns the context's error when the context ends first.
  void hold(const std::string& op);
  void release(const std::string& op);
  // Blocks until a call of `op` is being held; false when none arrives within 30 s.
  bool waitHeld(const std::string& op);

  // --- inspection ---
  std::vector<Call> calls() const;
  std::vector<std::string> callNames() const;
  bool called(const std::string& op) const;
  std::optional<Installation> installed() const;
  // The deadline of the context the last WaitParent was given.
  std::optional<Context::Clock::time_point> parentDeadline() const;

  // --- Platform ---
  Error Cleanup(bool keepData) override;
  Result<std::shared_ptr<const Installation>> Detect() override;
  bool Healthy(const std::string& directory) override;
  Result<bool> Install(const std::string& package, const std::string& directory, const std::string& log,
                       const OperationProgressFunc& progress) override;
  Result<std::unique_ptr<Closer>> Lock(const std::string& path) override;
  Error Open(const std::string& directory) override;
  Error Preflight(const std::string& directory, std::int64_t size) override;
  Error Quiesce(const Context& ctx, const ConfirmFunc& confirm) override;
  Result<bool> Repair(const std::string& package, const std::string& directory, const std::string& log,
                      const OperationProgressFunc& progress) override;
  Result<bool> Uninstall(const std::string& productCode, const std::string& directory, const std::string& log,
                         const OperationProgressFunc& progress) override;
  Error WaitParent(const Context& ctx, std::uint32_t pid) override;

 private:
  class HeldLock;

  // Records the call, runs its hook, waits while it is held, and gives its scripted error.
  Error enter(const std::string& op, std::vector<std::string> args, const Context* ctx = nullptr);
  Result<bool> session(const std::string& op, std::vector<std::string> args, const OperationProgressFunc& progress,
                       const std::function<void()>& effect);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::optional<Installation> installed_;
  bool healthy_ = false;
  std::vector<std::string> running_;
  bool parentRunning_ = false;
  std::string installVersion_;
  bool reboot_ = false;
  std::vector<OperationProgress> sessionProgress_;
  std::map<std::string, std::deque<Error>> scripts_;
  std::map<std::string, std::function<void()>> hooks_;
  std::set<std::string> holds_;
  std::multiset<std::string> waiting_;  // calls now being held
  bool locked_ = false;
  std::optional<Context::Clock::time_point> parentDeadline_;
};

}  // namespace vimo::setup
