// The program's handle on a running shell, as both backends give it: every call travels
// through the shell's ordered queue to the UI thread, and does nothing once the loop has
// ended. It holds the shell weakly, so holders may keep it past Run.
//
// `Backend` names what differs per platform, all run on the UI thread:
//   Shell                                   a ShellLoop with `dialogs` and `changed()`
//   Emit(Shell&, event, argument)           sends an event to the page
//   Show / Minimise / Unminimise(Shell&)    the window operations
//   DialogOwner(Shell&)                     the window a dialog opens over, if any
//   DialogInline(Shell&, const Dialog&)     a dialog asked for on the UI thread itself, answered
//                                           while a nested loop runs
#pragma once

#include <memory>
#include <string>

#include "shell/dialog_buttons.h"
#include "shell/shell.h"
#include "shell/worker_dialog.h"

namespace vimo::shell {

template <class Backend>
class QueuedAppContext final : public AppContext {
 public:
  using Shell = typename Backend::Shell;

  explicit QueuedAppContext(std::weak_ptr<Shell> shell) : shell_(std::move(shell)) {}

  void emit(const std::string& event, const PageValue& argument) override {
    onUi([event, argument](Shell& s) { Backend::Emit(s, event, argument); });
  }

  void quit() override {
    auto shell = shell_.lock();
    if (!shell || shell->queue->closed()) return;
    // The before-close hook may show a dialog, which must not block the UI thread.
    if (shell->onUiThread())
      shell->spawn([](const std::shared_ptr<Shell>& s) { s->closeRequested(); });
    else
      shell->closeRequested();
  }

  void show() override { onUi(Backend::Show); }
  void unminimise() override { onUi(Backend::Unminimise); }
  void minimise() override { onUi(Backend::Minimise); }

  Result<std::string> messageDialog(const Dialog& dialog) override {
    auto shell = shell_.lock();
    if (!shell) return Fail(ShellEnded());
    if (shell->onUiThread()) return Backend::DialogInline(*shell, dialog);
    return DialogFromWorker<Backend>(std::move(shell), dialog);
  }

 private:
  template <class F>
  void onUi(F fn) {
    auto shell = shell_.lock();
    if (!shell) return;
    std::weak_ptr<Shell> weak = shell;
    shell->post([weak, fn = std::move(fn)] {
      if (auto s = weak.lock()) fn(*s);
    });
  }

  std::weak_ptr<Shell> shell_;
};

}  // namespace vimo::shell
