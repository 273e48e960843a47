// The program's handle on the running GTK shell: every call travels through the shell's
// ordered queue to the main thread, and does nothing once the loop has ended.
#include <condition_variable>
#include <mutex>
#include <optional>

#include "shell/gtk/bridge_gtk.h"
#include "shell/gtk/dialog_gtk.h"
#include "shell/gtk/shell_gtk.h"

namespace vimo::shell::gtk {
namespace {

struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<std::string>> answer;
};

GtkWindow* DialogOwner(Shell& shell) {
  return shell.window && gtk_widget_get_visible(shell.window) ? GTK_WINDOW(shell.window) : nullptr;
}

// On the main thread itself the dialog runs inline in a nested loop, so nothing deadlocks.
Result<std::string> DialogInline(Shell& shell, const Dialog& dialog) {
  if (!shell.dialogs) return Fail(ShellEnded());
  std::optional<Result<std::string>> answer;
  GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
  shell.dialogs->open(dialog, DialogOwner(shell), [&](Result<std::string> r) {
    answer = std::move(r);
    g_main_loop_quit(nested);
  });
  shell.changed();
  if (!answer) g_main_loop_run(nested);
  g_main_loop_unref(nested);
  return std::move(*answer);
}

Result<std::string> DialogFromWorker(std::shared_ptr<Shell> shell, const Dialog& dialog) {
  auto waiter = std::make_shared<Waiter>();
  auto deliver = [waiter](Result<std::string> r) {
    std::lock_guard lock(waiter->mu);
    if (waiter->answer) return;
    waiter->answer = std::move(r);
    waiter->cv.notify_all();
  };
  // Answers ShellEnded() when the task is dropped unrun.
  struct Guard {
    std::function<void(Result<std::string>)> deliver;
    bool armed = true;
    ~Guard() {
      if (armed && deliver) deliver(Fail(ShellEnded()));
    }
  };
  auto guard = std::make_shared<Guard>();
  guard->deliver = deliver;
  std::weak_ptr<Shell> weak = shell;
  bool posted = shell->post([weak, dialog, guard, deliver] {
    auto s = weak.lock();
    if (!s || !s->dialogs) return;
    guard->armed = false;
    s->dialogs->open(dialog, DialogOwner(*s), deliver);
    s->changed();
  });
  shell.reset();  // the wait must not keep the shell alive
  if (!posted) return Fail(ShellEnded());
  guard.reset();
  std::unique_lock lock(waiter->mu);
  waiter->cv.wait(lock, [&] { return waiter->answer.has_value(); });
  return std::move(*waiter->answer);
}

class GtkAppContext final : public AppContext {
 public:
  explicit GtkAppContext(std::weak_ptr<Shell> shell) : shell_(std::move(shell)) {}

  void emit(const std::string& event, const PageValue& argument) override {
    onMain([script = EmitScript(event, argument)](Shell& s) {
      if (s.view && s.domReady) RunPageScript(s, script);
    });
  }

  void quit() override {
    auto shell = shell_.lock();
    if (!shell || shell->queue->closed()) return;
    // The before-close hook may show a dialog, which needs the main loop running.
    if (shell->onMainThread())
      shell->spawn([](const std::shared_ptr<Shell>& s) { s->closeRequested(); });
    else
      shell->closeRequested();
  }

  void show() override { onMain(ShowWindow); }
  void unminimise() override { onMain(UnminimiseWindow); }
  void minimise() override { onMain(MinimiseWindow); }

  Result<std::string> messageDialog(const Dialog& dialog) override {
    auto shell = shell_.lock();
    if (!shell) return Fail(ShellEnded());
    if (shell->onMainThread()) return DialogInline(*shell, dialog);
    return DialogFromWorker(std::move(shell), dialog);
  }

 private:
  template <class F>
  void onMain(F fn) {
    auto shell = shell_.lock();
    if (!shell) return;
    std::weak_ptr<Shell> weak = shell;
    shell->post([weak, fn = std::move(fn)] {
      if (auto s = weak.lock()) fn(*s);
    });
  }

  std::weak_ptr<Shell> shell_;
};

}  // namespace

AppContextPtr NewAppContext(const std::shared_ptr<Shell>& shell) { return std::make_shared<GtkAppContext>(shell); }

}  // namespace vimo::shell::gtk
