// The threads one owner starts, joined before the owner's objects die.
//
// The program's rule for threads: every thread has an owner that joins it, or cancels its
// context and then joins it, before anything the thread touches is destroyed. Nothing is
// detached, so no thread of ours runs while the process exits (static destructors, OpenSSL's
// and GLib's clean-up). Ending "without waiting" for a task therefore means cancelling it and
// waiting only for it to notice: every wait takes a context, and a cancel wakes it at once.
// The one exception to "at once" is Windows Installer itself, and a close is refused while it runs.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vimo {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  // Closes the group and joins every thread.
  ~ThreadGroup() { closeAndJoin(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `fn` on a new thread of the group. False, and `fn` never runs, once the group is closed.
  // Threads that have already ended are joined here, so a long-lived group stays small.
  bool start(std::function<void()> fn);
  // Joins every thread started so far, and every thread those start, until none is left.
  // Never from a thread of the group.
  void join();
  // Refuses further starts, then joins.
  void closeAndJoin();

 private:
  struct Member {
    std::thread thread;
    std::shared_ptr<bool> done;  // under mu_
  };

  std::mutex mu_;
  bool closed_ = false;
  std::vector<Member> members_;
};

}  // namespace vimo
