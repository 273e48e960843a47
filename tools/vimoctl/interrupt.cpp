/*
 * Turns two signals into a call of cancel on a separate thread, which polls a signalfd and an
 * eventfd together. The signals must be blocked before the thread starts, and the destructor uses
 * the eventfd to wake it.
 */
#include "tools/vimoctl/interrupt.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace vimo::ctl {

struct InterruptWatch::Impl {
  int signals = -1;
  int stop = -1;
  std::thread thread;
};

InterruptWatch::InterruptWatch(CancelFunc cancel) : impl_(std::make_unique<Impl>()) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  impl_->signals = ::signalfd(-1, &set, SFD_CLOEXEC);
  impl_->stop = ::eventfd(0, EFD_CLOEXEC);
  if (impl_->signals < 0 || impl_->stop < 0) return;  // the default action still ends the program
  impl_->thread = std::thread([signals = impl_->signals, stop = impl_->stop, cancel] {
    pollfd fds[2] = {{signals, POLLIN, 0}, {stop, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    // The thread ends after its first wake-up, so cancel runs at most once.
    if (fds[0].revents & POLLIN) cancel();
  });
}

InterruptWatch::~InterruptWatch() {
  if (impl_->thread.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(impl_->stop, &one, sizeof one);
    // The join comes before the closes because the thread may still be polling both descriptors.
    impl_->thread.join();
  }
  if (impl_->signals >= 0) ::close(impl_->signals);
  if (impl_->stop >= 0) ::close(impl_->stop);
}

}  // namespace vimo::ctl
