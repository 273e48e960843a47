#include "base/context.h"

#include <condition_variable>
#include <map>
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
  unsigned long running = 0;  // the hook being run by end(), if any
  std::thread::id runner;     // the thread running it
  DoneHook parentHook;  // keeps this context registered with its parent
  DoneHook deadlineWatch;  // keeps its deadline registered with the deadline watch

  // Ends the context with `reason`, once. Hooks run one at a time outside the lock; each stays
  // registered until it runs, so releasing it meanwhile either removes it or waits for it.
  void end(const Error& reason) {
    DoneHook parent;
    std::unique_lock lock(mu);
    if (err) return;
    err = reason;
    parent = std::move(parentHook);
    cv.notify_all();
    while (!hooks.empty()) {
      auto [id, fn] = std::move(hooks.front());
      hooks.erase(hooks.begin());
      running = id;
      runner = std::this_thread::get_id();
      lock.unlock();
      fn();
      fn = nullptr;  // what the hook captured goes before its release may return
      lock.lock();
      running = 0;
      cv.notify_all();
    }
    lock.unlock();
    parent.release();
  }
};

}  // namespace detail

using detail::ContextState;

namespace {

// One thread ends every context whose own deadline passes. It starts with the first deadline
// and is joined when the process's static objects are destroyed; it holds contexts weakly, so
// a context nobody uses any more is not kept alive by its deadline.
class DeadlineWatch {
 public:
  using Clock = Context::Clock;

  ~DeadlineWatch() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  unsigned long add(Clock::time_point when, const std::shared_ptr<ContextState>& state) {
    std::lock_guard lock(mu_);
    auto id = nextId_++;
    pending_.emplace(std::make_pair(when, id), state);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    cv_.notify_all();
    return id;
  }

  void remove(unsigned long id) {
    std::lock_guard lock(mu_);
    std::erase_if(pending_, [id](const auto& entry) { return entry.first.second == id; });
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    while (!stopped_) {
      if (pending_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = pending_.begin();
      // A copy: the entry may be removed while this waits.
      const Clock::time_point when = first->first.first;
      if (Clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      std::weak_ptr<ContextState> due = first->second;
      pending_.erase(first);
      lock.unlock();
      // Ending runs the context's hooks, which may add or remove deadlines.
      if (auto state = due.lock()) state->end(errors::ContextDeadlineExceeded());
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  unsigned long nextId_ = 1;
  std::map<std::pair<Clock::time_point, unsigned long>, std::weak_ptr<ContextState>> pending_;
  std::thread thread_;
};

DeadlineWatch& Deadlines() {
  static DeadlineWatch watch;
  return watch;
}

}  // namespace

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
    std::unique_lock lock(s->mu);
    std::erase_if(s->hooks, [&](const auto& h) { return h.first == id_; });
    // A hook running on another thread may still use what its owner is about to destroy.
    if (s->runner != std::this_thread::get_id())
      s->cv.wait(lock, [&] { return s->running != id_; });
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

  static void startDeadlineWatch(const std::shared_ptr<ContextState>& state) {
    auto when = *state->deadline;
    if (Context::Clock::now() >= when) {
      state->end(errors::ContextDeadlineExceeded());
      return;
    }
    auto id = Deadlines().add(when, state);
    // Unregisters on an earlier end, so the watch holds nothing of a finished context.
    state->deadlineWatch = Context(state).onDone([id] { Deadlines().remove(id); });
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
  if (state_) state_->end(errors::ContextCanceled());
}

Derived WithCancel(const Context& parent) { return ContextFactory::make(parent, std::nullopt); }

Derived WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  return ContextFactory::make(parent, deadline);
}

Derived WithTimeout(const Context& parent, Context::Clock::duration timeout) {
  return WithDeadline(parent, Context::Clock::now() + timeout);
}

}  // namespace vimo
