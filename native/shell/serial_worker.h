// A thread of its own that runs posted tasks one at a time, in posting order, so that a slow
// task (a dialog, a refresh over the network) never holds up the thread that posts.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/task_queue.h"

namespace vimo::shell {

class SerialWorker {
 public:
  SerialWorker();
  // Drops the tasks not yet started and waits for the one running.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(TaskQueue::Task task) { queue_.post(std::move(task)); }

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
  bool stopping_ = false;
  TaskQueue queue_;
  std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace vimo::shell
