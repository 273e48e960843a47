// The running shell's loop as both backends drive it: posting to the UI thread, the workers
// the shell owns, and the way a close request ends the loop. Each backend's Shell derives
// from ShellLoop<Shell> and keeps only how its own loop ends.
//
// The derived Shell provides:
//   queue      std::unique_ptr<TaskQueue>, which runs its tasks on the UI thread
//   tasks      ThreadGroup, joined by Run before it returns
//   uiThread   std::thread::id of the thread that runs the loop
//   life       Derived context that ends with the loop
//   options    Options (for the hooks), app (the AppContext handed to hooks)
//   automation, dialogs   the automation channel and the dialog board, either may be empty
//   endLoop()  ends the loop; called on the UI thread
//
// The mixin holds no data, so the derived Shell's members keep their order: the workers
// (declared last there) are joined before anything they use is destroyed.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "shell/task_queue.h"

namespace vimo::shell {

template <class Derived>
class ShellLoop {
 public:
  // Runs `task` on the UI thread, after everything posted before it. False once the loop has ended.
  bool post(TaskQueue::Task task) { return self().queue->post(std::move(task)); }
  bool onUiThread() const { return std::this_thread::get_id() == self().uiThread; }

  // Starts `fn` on a worker that keeps the shell alive while it runs; Run joins it before it
  // returns. Nothing starts once the loop has ended.
  void spawn(std::function<void(const std::shared_ptr<Derived>&)> fn) {
    self().tasks.start([shell = self().shared_from_this(), fn = std::move(fn)] { fn(shell); });
  }

  // The before-close hook, then the end of the loop unless the hook refused. Not on the UI
  // thread: the hook may show a dialog, which needs the loop running.
  void closeRequested() {
    Derived& s = self();
    if (s.queue->closed()) return;
    if (s.options.hooks.beforeClose && s.options.hooks.beforeClose(s.app)) return;
    std::weak_ptr<Derived> weak = s.weak_from_this();
    post([weak] {
      if (auto shell = weak.lock()) shell->endLoop();
    });
  }

  // The first steps once the loop has ended, before the backend takes its window apart: later
  // posts do nothing, requests end, open dialogs answer ShellEnded(), then the shutdown hook.
  // UI thread.
  void windDown() {
    Derived& s = self();
    s.queue->close();
    s.life.cancel();
    s.automation.reset();
    if (s.dialogs) s.dialogs->endAll();
    if (s.options.hooks.shutdown) s.options.hooks.shutdown(s.app);
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
  const Derived& self() const { return static_cast<const Derived&>(*this); }
};

}  // namespace vimo::shell
