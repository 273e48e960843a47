// Ctrl-C, Ctrl-Break and console close end the run's context, as the signals do elsewhere.
#include <windows.h>

#include <mutex>

#include "tools/vimoctl/interrupt.h"

namespace vimo::ctl {
namespace {

// The console handler is process-wide and takes no argument, so the cancel lives here.
std::mutex gMu;
CancelFunc gCancel;

BOOL WINAPI OnConsoleEvent(DWORD) {
  CancelFunc cancel;
  {
    std::lock_guard lock(gMu);
    cancel = gCancel;
  }
  cancel();
  return TRUE;
}

}  // namespace

struct InterruptWatch::Impl {};

InterruptWatch::InterruptWatch(CancelFunc cancel) : impl_(std::make_unique<Impl>()) {
  {
    std::lock_guard lock(gMu);
    gCancel = std::move(cancel);
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  std::lock_guard lock(gMu);
  gCancel = CancelFunc();
}

}  // namespace vimo::ctl
