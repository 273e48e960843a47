#include "base/thread_group.h"

namespace vimo {

bool ThreadGroup::start(std::function<void()> fn) {
  std::vector<Member> ended;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    std::erase_if(members_, [&](Member& m) {
      if (!*m.done) return false;
      ended.push_back(std::move(m));
      return true;
    });
    auto done = std::make_shared<bool>(false);
    std::thread thread([this, fn = std::move(fn), done]() mutable {
      fn();
      fn = nullptr;  // what it captured is released before the thread counts as ended
      std::lock_guard lock(mu_);
      *done = true;
    });
    members_.push_back({std::move(thread), std::move(done)});
  }
  // An ended thread has nothing left to do but return, so these joins are immediate.
  for (auto& m : ended) m.thread.join();
  return true;
}

void ThreadGroup::join() {
  for (;;) {
    std::vector<Member> members;
    {
      std::lock_guard lock(mu_);
      members.swap(members_);
    }
    if (members.empty()) return;
    for (auto& m : members) m.thread.join();
  }
}

void ThreadGroup::closeAndJoin() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  join();
}

}  // namespace vimo
