// The host operations the setup service uses, behind one interface: detection, health,
// the operation lock, the parent wait, stopping programs, Windows Installer, cleanup, launch.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "msi/progress.h"
#include "platform/closer.h"
#include "setup/state.h"

namespace vimo::setup {

// Releases what it holds (the operation lock) when closed.
using Closer = platform::Closer;

// Receives Windows Installer progress; called only while a session runs, under its lock.
using msi::OperationProgressFunc;
// Asks the user whether the named running programs may be stopped; may be empty.
using ConfirmFunc = std::function<bool(const std::vector<std::string>& programs)>;

// Operations may be called from any task. Install, Repair and Uninstall return whether
// Windows must restart to finish.
class Platform {
 public:
  virtual ~Platform() = default;

  // Called only after a successful uninstall session. Removes the user data under the data
  // root and the shortcuts; with keepData the data root's "data" entry stays.
  virtual Error Cleanup(bool keepData) = 0;
  // A new record of the installed launcher, or null when it is not installed. Fails only when
  // the related products cannot be enumerated; changes nothing on the machine.
  virtual Result<std::shared_ptr<const Installation>> Detect() = 0;
  // Every required file is a non-empty regular file. Never fails; called under the service's
  // lock, so it must not call back into the service.
  virtual bool Healthy(const std::string& directory) = 0;
  // Installs or upgrades per user into `directory`.
  virtual Result<bool> Install(const std::string& package, const std::string& directory, const std::string& log,
                               const OperationProgressFunc& progress) = 0;
  // Exclusive across processes until the closer is closed; a held lock fails with
  // "another installer is running".
  virtual Result<std::unique_ptr<Closer>> Lock(const std::string& path) = 0;
  // Starts the launcher of `directory` and returns at once; the launcher outlives the installer.
  virtual Error Open(const std::string& directory) = 0;
  // Refuses when a volume lacks room for `size` bytes or the directory's parent cannot be written.
  virtual Error Preflight(const std::string& directory, std::int64_t size) = 0;
  // Succeeds only when no launcher program runs any more; the user's refusal gives the
  // cancellation error.
  virtual Error Quiesce(const Context& ctx, const ConfirmFunc& confirm) = 0;
  // As Install, reinstalling every file of the same version.
  virtual Result<bool> Repair(const std::string& package, const std::string& directory, const std::string& log,
                              const OperationProgressFunc& progress) = 0;
  // Removes the product with that code.
  virtual Result<bool> Uninstall(const std::string& productCode, const std::string& directory,
                                 const std::string& log, const OperationProgressFunc& progress) = 0;
  // Succeeds once the process has exited or when there is no such process; otherwise the
  // context's error when it ends.
  virtual Error WaitParent(const Context& ctx, std::uint32_t pid) = 0;
};

}  // namespace vimo::setup
