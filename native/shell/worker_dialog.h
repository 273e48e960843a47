// A message dialog asked for from a thread other than the UI thread: the dialog opens on the
// UI thread through the shell's queue, and the asking thread waits for its answer. Shared by
// both backends; `Shell` is a ShellLoop whose `dialogs` board opens dialogs over an owner
// window that `Backend::DialogOwner(shell)` names.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/dialog_buttons.h"
#include "shell/shell.h"

namespace vimo::shell {

template <class Backend>
Result<std::string> DialogFromWorker(std::shared_ptr<typename Backend::Shell> shell, const Dialog& dialog) {
  using Shell = typename Backend::Shell;
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<std::string>> answer;
  };
  auto waiter = std::make_shared<Waiter>();
  auto deliver = [waiter](Result<std::string> r) {
    std::lock_guard lock(waiter->mu);
    if (waiter->answer) return;
    waiter->answer = std::move(r);
    waiter->cv.notify_all();
  };
  // Answers ShellEnded() when the task is dropped unrun, so the wait below always ends.
  struct Guard {
    DialogAnswer deliver;
    bool armed = true;
    ~Guard() {
      if (armed && deliver) deliver(Fail(ShellEnded()));
    }
  };
  auto guard = std::make_shared<Guard>();
  guard->deliver = deliver;
  std::weak_ptr<Shell> weak = shell;
  const bool posted = shell->post([weak, dialog, guard, deliver] {
    auto s = weak.lock();
    if (!s || !s->dialogs) return;
    guard->armed = false;
    s->dialogs->open(dialog, Backend::DialogOwner(*s), deliver);
    s->changed();
  });
  shell.reset();  // the wait must not keep the shell alive
  if (!posted) return Fail(ShellEnded());
  guard.reset();
  std::unique_lock lock(waiter->mu);
  waiter->cv.wait(lock, [&] { return waiter->answer.has_value(); });
  return std::move(*waiter->answer);
}

}  // namespace vimo::shell
