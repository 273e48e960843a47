// The running Windows shell's state, shared by the window, the web view host, the page
// handler and the bridge. Fields marked "ui" belong to the UI thread: the thread that called
// Run, which owns the window and makes every WebView2 call.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
#include "shell/win/webview2_interfaces.h"

namespace vimo::shell::win {

using Microsoft::WRL::ComPtr;

// WebView2 serves the pages from an https name that never resolves.
inline constexpr const LocalOrigin& kOrigin = kHttpsOrigin;

// Posted to the window when the task queue turns busy.
inline constexpr UINT kRunQueuedMessage = WM_APP + 0x56;

class PageServer;
class Bridge;
class DialogBoard;
class Automation;

struct Shell : std::enable_shared_from_this<Shell>, ShellLoop<Shell> {
  // The queue wakes the window, which must exist before the first post (Run creates it first).
  static std::shared_ptr<Shell> New(Options opts);
  explicit Shell(Options opts);
  ~Shell();

  // Something the automation channel may wait for has changed. UI thread.
  void changed();
  // Ends the message loop; UI thread (ShellLoop's closeRequested posts it).
  void endLoop() { PostQuitMessage(0); }

  const Options options;
  const std::thread::id uiThread = std::this_thread::get_id();
  std::unique_ptr<TaskQueue> queue;
  std::atomic<HWND> window{nullptr};
  Derived life = WithCancel(Context::Background());  // ends with the loop
  AppContextPtr app;  // holds the shell weakly
  std::shared_ptr<HandedStarts> handed;  // kept only while the automation channel is on

  // ui
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  Error failure;  // the web view could not be made: Run returns it
  bool domReady = false;
  bool minimised = false;
  std::vector<std::string> refused;  // addresses the navigation lock turned away
  std::unique_ptr<PageServer> pages;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<DialogBoard> dialogs;
  std::unique_ptr<Automation> automation;

  ThreadGroup tasks;  // bound calls, page requests and hooks that may block
};

// Window operations; UI thread.
void ShowShellWindow(Shell& shell);
void MinimiseShellWindow(Shell& shell);
void UnminimiseShellWindow(Shell& shell);
// Moves the window with the mouse while the primary button is still down.
void DragShellWindow(Shell& shell);
// Whether the web view's current document is on the local origin.
bool PageOnOrigin(Shell& shell);

// The AppContext handed to the program; forwards through the shell's queue.
AppContextPtr NewAppContext(const std::shared_ptr<Shell>& shell);

}  // namespace vimo::shell::win
