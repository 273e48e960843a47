// The App object bound to the setup page: its operations, the window's lifecycle hooks, the
// state emitter, the second-start handler and the stop confirmation, all over the service.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "setup/service.h"
#include "setup/state.h"
#include "shell/shell.h"

namespace vimo::app {

// Until the startup hook has stored the shell's context, states are dropped, Close does
// nothing, dialogs are not shown (the stop confirmation answers no) and a second start still
// selects its launch but shows nothing.
class App {
 public:
  App() = default;
  // Waits for a close refusal still open; after the shell has ended dialogs fail at once.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Set once by the runtime start-up, right after the service is built and before the shell
  // runs; the service's emit function needs the App first.
  void setService(setup::Service& service) { service_ = &service; }
  // The shell's context; null until the startup hook has run.
  shell::AppContextPtr context() const;

  // The page's operations, under the names the page calls: State, Refresh, Ready, SetLocale,
  // Start, Cancel, Open, Close.
  std::vector<shell::Binding> Bindings();
  shell::Hooks Hooks();

  // The service's emit function: every copy goes to the page as "setup:state"; an automatic
  // update that has completed without needing a restart ends the program.
  void emit(const setup::State& state);
  // A later start of the installer: selects its "--mode=" and "--wait-pid=" and shows the window.
  void SecondInstance(const std::vector<std::string>& arguments, const std::string& workingDirectory);
  // The service's ConfirmStop: true only when the user chose to stop the programs.
  bool ConfirmStop(const std::vector<std::string>& programs);

  void Startup(const shell::AppContextPtr& ctx);
  void DomReady(const shell::AppContextPtr& ctx);
  // True refuses the close: Windows Installer is running.
  bool BeforeClose(const shell::AppContextPtr& ctx);
  void Shutdown(const shell::AppContextPtr& ctx);

 private:
  // Shows the close refusal without blocking the caller, which may be the shell's own thread;
  // one at a time, and its answer is not used.
  void refuseClose(const shell::AppContextPtr& ctx);

  setup::Service* service_ = nullptr;
  mutable std::mutex mu_;
  shell::AppContextPtr ctx_;  // under mu_; written once
  std::thread refusal_;       // under mu_
  bool refusalOpen_ = false;  // under mu_
};

}  // namespace vimo::app
