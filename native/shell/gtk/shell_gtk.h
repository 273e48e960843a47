// The running GTK shell's state, shared by the window, the page scheme, the bridge, the
// dialogs and the automation channel. Fields marked "main" belong to the GTK main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/thread_group.h"
#include "shell/automation_protocol.h"
#include "shell/local_origin.h"
#include "shell/shell.h"
#include "shell/shell_loop.h"
#include "shell/task_queue.h"

namespace vimo::shell::gtk {

// The pages come from a URI scheme of the program's own.
inline constexpr const LocalOrigin& kOrigin = kSchemeOrigin;

class Automation;
class Bridge;
class DialogBoard;
class PageScheme;

struct Shell : std::enable_shared_from_this<Shell>, ShellLoop<Shell> {
  // The queue wakes the default main context; tasks run only while its loop does.
  static std::shared_ptr<Shell> New(Options opts);
  explicit Shell(Options opts);
  ~Shell();

  // Something the automation channel may wait for has changed. Main thread.
  void changed();
  // Quits the main loop; main thread (ShellLoop's closeRequested posts it).
  void endLoop();

  const Options options;
  const std::thread::id uiThread = std::this_thread::get_id();  // the main thread
  std::unique_ptr<TaskQueue> queue;
  Derived life = WithCancel(Context::Background());  // ends with the loop
  AppContextPtr app;  // holds the shell weakly, so holders may keep it past Run

  // main
  GMainLoop* loop = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool domReady = false;
  bool minimised = false;
  std::vector<std::string> refused;  // addresses the navigation lock turned away
  GdkEventButton lastPress{};  // the last primary-button press on the page, for window drags
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<DialogBoard> dialogs;
  std::unique_ptr<PageScheme> scheme;
  std::unique_ptr<Automation> automation;
  std::shared_ptr<HandedStarts> handed;  // kept only while the automation channel is on
  std::uint64_t nextId = 1;

  ThreadGroup tasks;  // bound calls, page requests and hooks that may block
};

// Window operations; main thread.
void ShowWindow(Shell& shell);
void MinimiseWindow(Shell& shell);
void UnminimiseWindow(Shell& shell);

// The AppContext handed to the program; forwards through the shell's queue.
AppContextPtr NewAppContext(const std::shared_ptr<Shell>& shell);

}  // namespace vimo::shell::gtk
