#include "shell/serial_worker.h"

namespace vimo::shell {

SerialWorker::SerialWorker()
    : queue_([this] {
        {
          std::lock_guard lock(mu_);
          woken_ = true;
        }
        cv_.notify_one();
      }),
      thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
  queue_.close();
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void SerialWorker::run() {
  for (;;) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return woken_ || stopping_; });
      if (stopping_) return;
      woken_ = false;
    }
    queue_.runPending();
  }
}

}  // namespace vimo::shell
