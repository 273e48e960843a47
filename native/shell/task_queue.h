// The ordered queue through which other threads reach the thread that owns the window: any
// thread posts, the owner runs the tasks in posting order. Closing drops the rest for good.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace vimo::shell {

class TaskQueue {
 public:
  using Task = std::function<void()>;

  // `wake` is called, outside the lock, each time the queue turns from idle to busy; the owner
  // answers it by calling `runPending` on its own thread.
  explicit TaskQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // False, with `task` dropped, once the queue is closed.
  bool post(Task task);
  // Runs queued tasks in order, including those posted meanwhile, until the queue is empty.
  void runPending();
  // Refuses later posts and drops the queued tasks (destroyed on the calling thread).
  void close();
  bool closed() const;

 private:
  std::function<void()> wake_;
  mutable std::mutex mu_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;  // a wake is outstanding: runPending will see new tasks
  bool closed_ = false;
};

}  // namespace vimo::shell
