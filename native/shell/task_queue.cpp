// The ordered queue to the window's thread.
#include "shell/task_queue.h"

namespace vimo::shell {

bool TaskQueue::post(Task task) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    if (!scheduled_) scheduled_ = wake = true;
  }
  if (wake) wake_();
  return true;
}

void TaskQueue::runPending() {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty() || closed_) {
        scheduled_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void TaskQueue::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(tasks_);
  }
}

bool TaskQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace vimo::shell
