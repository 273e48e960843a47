#include "base/context.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vimo {
namespace detail {

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::optional<Context::Clock::time_point> deadline;
  std::vector<std::pair<unsigned long, std::function<void()>>> hooks;
  unsigned long nextId = 1;
  DoneHook parentHook;  // keeps this context registered with its parent

  // Ends the context with `reason`, once. Hooks run outside the lock.
  void end(const Error& reason) {
    std::vector<std::pair<unsigned long, std::function<void()>>> run;
    DoneHook parent;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = reason;
      run.swap(hooks);
      parent = std::move(parentHook);
    }
    cv.notify_all();
    for (auto& [id, fn] : run) fn();
    parent.release();
  }
};

}  // namespace detail

using detail::ContextState;

DoneHook& DoneHook::operator=(DoneHook&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void DoneHook::release() {
  if (auto s = state_.lock()) {
    std::lock_guard lock(s->mu);
    std::erase_if(s->hooks, [&](const auto& h) { return h.first == id_; });
  }
  state_.reset();
  id_ = 0;
}

struct ContextFactory {
  static Derived make(const Context& parent, std::optional<Context::Clock::time_point> deadline) {
    auto state = std::make_shared<ContextState>();
    if (parent.state_) {
      std::lock_guard lock(parent.state_->mu);
      state->deadline = parent.state_->deadline;
    }
    // An inherited deadline ends this context through its parent, which keeps the parent
    // ended before its children; only an earlier deadline of its own needs a watch.
    bool ownDeadline = deadline && (!state->deadline || *deadline < *state->deadline);
    if (ownDeadline) state->deadline = deadline;

    if (parent.state_) {
      std::weak_ptr<ContextState> weak = state;
      state->parentHook = Context(parent.state_).onDone([weak, p = std::weak_ptr<ContextState>(parent.state_)] {
        auto child = weak.lock();
        auto par = p.lock();
        if (child && par) child->end(par->err);
      });
    }
    if (ownDeadline) startDeadlineWatch(state);
    return Derived{Context(state), CancelFunc(state)};
  }

  // One waiter per deadline context. It holds the context until the deadline or an earlier
  // end, so a context whose cancel is never called lives until its deadline, no longer.
  static void startDeadlineWatch(const std::shared_ptr<ContextState>& state) {
    auto when = *state->deadline;
    if (Context::Clock::now() >= when) {
      state->end(errors::DeadlineExceeded());
      return;
    }
    std::thread([state, when] {
      {
        std::unique_lock lock(state->mu);
        if (state->cv.wait_until(lock, when, [&] { return static_cast<bool>(state->err); })) return;
      }
      state->end(errors::DeadlineExceeded());
    }).detach();
  }
};

Context Context::Background() { return Context(nullptr); }

Error Context::err() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

Error Context::sleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  if (!state_) {
    std::this_thread::sleep_until(until);
    return {};
  }
  std::unique_lock lock(state_->mu);
  state_->cv.wait_until(lock, until, [&] { return static_cast<bool>(state_->err); });
  return state_->err;
}

Error Context::wait() const {
  if (!state_) {
    // A background context never ends; waiting on it would hang forever.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    cv.wait(lock, [] { return false; });
  }
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return static_cast<bool>(state_->err); });
  return state_->err;
}

DoneHook Context::onDone(std::function<void()> fn) const {
  if (!state_) return {};
  {
    std::lock_guard lock(state_->mu);
    if (!state_->err) {
      auto id = state_->nextId++;
      state_->hooks.emplace_back(id, std::move(fn));
      return DoneHook(state_, id);
    }
  }
  fn();
  return {};
}

void CancelFunc::operator()() const {
  if (state_) state_->end(errors::Canceled());
}

Derived WithCancel(const Context& parent) { return ContextFactory::make(parent, std::nullopt); }

Derived WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  return ContextFactory::make(parent, deadline);
}

Derived WithTimeout(const Context& parent, Context::Clock::duration timeout) {
  return WithDeadline(parent, Context::Clock::now() + timeout);
}

}  // namespace vimo
