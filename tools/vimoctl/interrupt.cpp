#include "tools/vimoctl/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace vimo::ctl {

void CancelOnInterrupt(CancelFunc cancel) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, cancel] {
    int sig = 0;
    sigwait(&set, &sig);
    cancel();
  }).detach();
}

}  // namespace vimo::ctl
