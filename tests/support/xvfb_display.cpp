// Xvfb and openbox for tests: readiness from -displayfd and from the manager's selection.
#include "support/xvfb_display.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/poll_deadline.h"

namespace vimo::test {
namespace {

using Clock = std::chrono::steady_clock;

// The display number Xvfb writes to -displayfd once it accepts connections.
Result<std::string> ReadDisplay(int fd, Clock::time_point deadline) {
  // The number may come in parts, so it is gathered up to the line end: 99 and a line break give
  // :99.
  std::string text;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, PollMillisUntil(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("Xvfb did not announce its display in time");
    char buf[32];
    ssize_t got = read(fd, buf, sizeof buf);
    // An end of file can show here because Start has closed its own write end.
    if (got <= 0) return Fail("Xvfb ended before announcing its display");
    text.append(buf, std::size_t(got));
    if (auto nl = text.find('\n'); nl != std::string::npos) return ":" + text.substr(0, nl);
  }
}

// Waits until a window manager owns WM_S0. Openbox sets root properties once it has taken
// the selection, so each root property change is a moment to look again.
Error AwaitManager(const std::string& name, ChildProcess& manager, Clock::time_point deadline) {
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return Error::New("cannot open display " + name);
  Window root = DefaultRootWindow(display);
  // Asked for before the first look at the owner, so a manager arriving after that look still
  // raises an event.
  XSelectInput(display, root, PropertyChangeMask | StructureNotifyMask);
  Atom selection = XInternAtom(display, "WM_S0", False);
  Error err;
  while (XGetSelectionOwner(display, selection) == None) {
    if (manager.exited()) {
      err = Error::New("openbox ended before managing the display");
      break;
    }
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
    }
    // The drained events may have been the manager's; without a second look, poll would wait for
    // news already read.
    if (XGetSelectionOwner(display, selection) != None) break;
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    int n = poll(&p, 1, PollMillisUntil(deadline));
    // Only a time-out ends the wait here; an interrupted poll goes round again.
    if (n == 0) {
      err = Error::New("openbox did not manage the display in time");
      break;
    }
  }
  XCloseDisplay(display);
  return err;
}

}  // namespace

Result<std::unique_ptr<XvfbDisplay>> XvfbDisplay::Start(std::chrono::milliseconds wait) {
  // One deadline covers both the server and the manager.
  auto deadline = Clock::now() + wait;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  // The child gets the pipe's descriptor number as an argument, which holds because keepFd leaves
  // that descriptor open across the exec.
  auto server = ChildProcess::Start({.argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                              "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                                     .env = {},
                                     .keepFd = fds[1],
                                     .quiet = true});
  close(fds[1]);
  if (!server) {
    close(fds[0]);
    return Fail(server.error());
  }
  auto name = ReadDisplay(fds[0], deadline);
  close(fds[0]);
  // Returning destroys server, whose destructor stops Xvfb.
  if (!name) return Fail(name.error());

  std::unique_ptr<XvfbDisplay> display(new XvfbDisplay());
  display->name_ = *name;
  display->server_ = std::move(*server);
  // previous_ stays empty when DISPLAY was not set, and the destructor then unsets it.
  if (const char* old = std::getenv("DISPLAY")) display->previous_ = old;
  // Set before openbox starts, as the child's environment is copied from this process. A failure
  // from here on destroys display, which puts the old value back.
  setenv("DISPLAY", name->c_str(), 1);

  auto manager = ChildProcess::Start({.argv = {"openbox", "--sm-disable"}, .env = {}, .keepFd = -1, .quiet = true});
  if (!manager) return Fail(manager.error());
  display->manager_ = std::move(*manager);
  if (auto e = AwaitManager(*name, *display->manager_, deadline)) return Fail(e);
  return display;
}

XvfbDisplay::~XvfbDisplay() {
  // The manager goes first, while the server it is connected to still runs.
  manager_.reset();
  server_.reset();
  if (previous_)
    setenv("DISPLAY", previous_->c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace vimo::test
