/*
 * Keeps the requests, dialogs and event arguments in vectors under one mutex and hands out copies,
 * so a test can read them while other threads call in. The scripted callbacks run after the mutex
 * is released, so they may call back into the object.
 */
#include "app/fake_app_context.h"

#include <chrono>

namespace vimo::app::test {

std::vector<std::string> FakeAppContext::log() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<shell::Dialog> FakeAppContext::dialogs() const {
  std::lock_guard lock(mu_);
  return dialogs_;
}

std::vector<shell::PageValue> FakeAppContext::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

bool FakeAppContext::waitDialogs(size_t count) const {
  std::unique_lock lock(mu_);
  // The condition is tested before the first wait, so dialogs already shown count.
  return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return dialogs_.size() >= count; });
}

void FakeAppContext::emit(const std::string& event, const shell::PageValue& argument) {
  std::lock_guard lock(mu_);
  log_.push_back("emit " + event + " " + argument.value("phase", std::string()));
  events_.push_back(argument);
}

void FakeAppContext::quit() {
  record("quit");
  if (onQuit) onQuit();
}

Result<std::string> FakeAppContext::messageDialog(const shell::Dialog& dialog) {
  {
    std::lock_guard lock(mu_);
    log_.push_back("dialog " + dialog.title);
    dialogs_.push_back(dialog);
  }
  cv_.notify_all();
  if (answer) return answer(dialog);
  return dialog.buttons.empty() ? std::string("OK") : dialog.buttons.front();
}

// Takes the mutex itself, so callers must not hold it.
void FakeAppContext::record(std::string entry) {
  std::lock_guard lock(mu_);
  log_.push_back(std::move(entry));
}

}  // namespace vimo::app::test
