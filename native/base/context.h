// Cancellation context: carries a caller's cancellation and an optional deadline to every
// background task, request and wait. A derived context ends with its parent.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace vimo {

namespace detail {
struct ContextState;
}

// Unregisters an `onDone` hook when destroyed. Movable, not copyable.
class DoneHook {
 public:
  DoneHook() = default;
  DoneHook(std::weak_ptr<detail::ContextState> state, unsigned long id) : state_(std::move(state)), id_(id) {}
  DoneHook(DoneHook&& other) noexcept { *this = std::move(other); }
  DoneHook& operator=(DoneHook&& other) noexcept;
  DoneHook(const DoneHook&) = delete;
  DoneHook& operator=(const DoneHook&) = delete;
  ~DoneHook() { release(); }
  void release();

 private:
  std::weak_ptr<detail::ContextState> state_;
  unsigned long id_ = 0;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends.
  static Context Background();

  // Why the context ended ("context canceled" or "context deadline exceeded"); empty while live.
  Error err() const;
  bool done() const { return static_cast<bool>(err()); }
  std::optional<Clock::time_point> deadline() const;

  // Blocks until the context ends or `d` passes. Returns err() (empty when the time ran out first).
  Error sleepFor(Clock::duration d) const;
  // Blocks until the context ends and returns why.
  Error wait() const;

  // Runs `fn` once when the context ends, on the ending thread, or at once on this thread
  // when it already has. The hook must not block. Dropping the returned handle unregisters it
  // and, when the hook is running on another thread, waits for it, so what the hook uses may
  // be destroyed right after; so never drop it while holding a lock the hook takes.
  [[nodiscard]] DoneHook onDone(std::function<void()> fn) const;

 private:
  friend class CancelFunc;
  friend struct ContextFactory;
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

// Ends the context it came with ("context canceled"). Copyable; calling it again does nothing.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend struct ContextFactory;
  explicit CancelFunc(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

struct Derived {
  Context ctx;
  CancelFunc cancel;
};

// Calls a cancel function when it goes out of scope, so a derived context ends on every way out.
class CancelOnExit {
 public:
  explicit CancelOnExit(CancelFunc cancel) : cancel_(std::move(cancel)) {}
  ~CancelOnExit() { cancel_(); }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  CancelFunc cancel_;
};

Derived WithCancel(const Context& parent);
Derived WithDeadline(const Context& parent, Context::Clock::time_point deadline);
Derived WithTimeout(const Context& parent, Context::Clock::duration timeout);

}  // namespace vimo
