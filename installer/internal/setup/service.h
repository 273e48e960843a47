// The setup service: owns the one State and its lock, publishes every change through the
// emit function, and runs refreshes and operations as background tasks, one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/thread_group.h"
#include "net/client.h"
#include "setup/config.h"
#include "setup/platform.h"
#include "setup/release.h"
#include "setup/state.h"

namespace vimo::setup {

// Receives one State copy per published change, on the task that made it, outside the lock.
// It may call back into the service (Snapshot, Cancel, SetLocale, ...), but not wait.
using EmitFunc = std::function<void(const State&)>;

// Every operation may be called from any thread.
class Service {
 public:
  // Publishes nothing and starts nothing. `emit` may be empty.
  static std::unique_ptr<Service> New(std::shared_ptr<Platform> platform, EmitFunc emit, Config config);
  // Refuses every later start, cancels the running task and joins it: a cancel wakes every
  // wait of a task at once, so this waits only for the task to notice.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  State Snapshot() const;
  Error SelectMode(const std::string& mode);
  // A relaunch selection: takes the mode and launcher process id, then refreshes.
  Error SelectLaunch(const std::string& mode, std::uint32_t pid);
  Error SetLocale(const std::string& locale);
  // The page is ready; an update the last refresh decided on starts now.
  void Ready();
  Error Refresh();
  Error Start(const std::string& operation);
  Error StartOptions(const std::string& operation, bool keepData);
  // Refused once Windows Installer has been entered; otherwise cancels the running task.
  Error Cancel();
  // Starts the installed launcher.
  Error Open();

  // Blocks until every task started so far, and every task those start, has ended. For tests
  // and headless drivers; never from the emit function.
  void wait();

 private:
  Service(std::shared_ptr<Platform> platform, EmitFunc emit, Config config, net::Client client);

  // Publication: mutate under the lock, copy, release, emit.
  void update(const std::function<void(State&)>& mutate);
  void publish(const State& copy) const;
  // Starts a background task and keeps it for wait.
  void launch(std::function<void()> body) { tasks_.start(std::move(body)); }

  Result<Release> loadRelease(const Context& ctx) const;
  // The stored locale, or `current` when there is no data root to read it from.
  std::string storedLocale(const std::string& current) const;

  // refresh.cpp
  void refreshTask(const Context& ctx, const std::string& mode);
  void startAutomaticUpdate();

  // operation.cpp
  void operationTask(const Context& ctx, const std::string& operation, bool keepData, Release release);

  // pipeline.cpp: the operation, then its steps in order.
  Error run(const Context& ctx, const std::string& operation, bool keepData, const Release& release);
  Error waitParent(const Context& ctx);
  // The verified package in the cache, ranked over the release's addresses and downloaded.
  Result<std::string> fetchPackage(const Context& ctx, const Release& release);
  // Uninstalls `installed` (nothing when null), or installs or repairs `package` into `target`;
  // whether a restart is needed.
  Result<bool> runInstaller(bool uninstall, const Installation* installed, const std::string& package,
                            const std::string& target, const std::string& log, const Release& release);
  Error cleanUp(bool keepData);
  // The installation as the operation should have left it.
  Error verify(bool uninstall, const Release& release);
  Error enterMSI(const Context& ctx, const char* phase);
  void reportProgress(const OperationProgress& progress);
  // Publishes the outcome code and gives back the error.
  Error failWith(const char* outcomeCode, Error err);
  std::string logPath(const std::string& operation) const;

  mutable std::mutex mu_;
  Config config_;  // Mode and ParentPID under mu_
  std::shared_ptr<Platform> platform_;
  net::Client client_;
  State state_;
  std::shared_ptr<const Release> release_;
  CancelFunc cancel_;
  EmitFunc emit_;
  bool ready_ = false;
  bool autoStarted_ = false;
  bool closing_ = false;  // set once by the destructor; no task starts after it
  ThreadGroup tasks_;      // last: its threads use everything above
};

}  // namespace vimo::setup
