// The desktop shell: a frameless native window with a web view whose only content comes from
// the program's page handler, a script bridge to bound operations, events, dialogs and the
// single-instance rule. Backends: GTK 3 + WebKitGTK on Linux, Win32 + WebView2 on Windows.
//
// Page side: every page the shell serves from its local origin gets `window.vimo`:
//   vimo.<objectName>.<Binding>(...args)  a Promise: resolves with the result, rejects with Error(message)
//   vimo.on(event, fn)                    subscribes; returns a function that unsubscribes
//   vimo.window.minimise(), vimo.window.quit()
// An element with the attribute `data-vimo-drag` moves the window when dragged; descendants
// with `data-vimo-no-drag` (buttons in the drag strip) do not.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "shell/page.h"

namespace vimo::shell {

enum class DialogType { Info, Error, Question };

// A message box owned by the window while it is visible. Escape and closing the box answer
// with the first button.
struct Dialog {
  DialogType type = DialogType::Info;
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // in order; empty: one "OK"
  std::string defaultButton;         // empty: the first button
};

// A value sent to the page. Its objects keep their members in the order they were made, which
// is the order the page is promised.
using PageValue = nlohmann::ordered_json;

// What the running shell offers the program. Every member is safe from any thread; calls
// reach the window in the order they were made. After the shell has ended they do nothing
// (dialogs then fail), so holders may keep it beyond `Run`.
class AppContext {
 public:
  virtual ~AppContext() = default;

  // Sends the event to the page: subscribers get `argument` as their one argument.
  virtual void emit(const std::string& event, const PageValue& argument) = 0;

  // Asks the shell to quit; the before-close hook decides.
  virtual void quit() = 0;
  virtual void show() = 0;
  virtual void unminimise() = 0;
  virtual void minimise() = 0;

  // Shows the dialog and blocks the calling thread (never the shell's own) until answered.
  // Returns the chosen button's text.
  virtual Result<std::string> messageDialog(const Dialog& dialog) = 0;
};

using AppContextPtr = std::shared_ptr<AppContext>;

// An operation the page calls with a JSON array of arguments. Its result resolves the page's
// promise; an error rejects it with the error's message. Runs on a thread of its own.
struct Binding {
  std::string name;
  std::function<Result<PageValue>(const nlohmann::json& arguments)> call;
};

struct Hooks {
  std::function<void(const AppContextPtr&)> startup;   // on a background thread, once
  std::function<void(const AppContextPtr&)> domReady;  // each time the page's DOM is ready
  std::function<bool(const AppContextPtr&)> beforeClose;  // true refuses the close
  std::function<void(const AppContextPtr&)> shutdown;  // after the loop has ended
};

struct WindowOptions {
  std::string title;
  int width = 820;
  int height = 560;
  bool resizable = false;
  bool frameless = true;
  std::uint8_t background[4] = {255, 255, 255, 255};  // red, green, blue, alpha
  bool startHidden = false;
  bool lightTheme = true;
  std::string dataDirectory;  // the web view's user data directory
};

// One instance per identity and user: a second start hands its arguments and working
// directory to the running one and ends.
struct SingleInstance {
  std::string id;
  std::vector<std::string> arguments;  // this start's arguments, forwarded when another instance runs
  std::function<void(const std::vector<std::string>& arguments, const std::string& workingDirectory)>
      onSecondInstance;
};

struct Options {
  WindowOptions window;
  PageHandler handler;
  Hooks hooks;
  std::string objectName = "App";  // the page reaches the bindings under this name
  std::vector<Binding> bindings;
  SingleInstance single;
  // Windows: where the WebView2 bootstrapper the program carries is unpacked when the runtime
  // has to be installed first.
  std::string runtimeInstallDirectory;
};

// Runs the shell on the calling (main) thread until the application quits. Returns at once,
// with no error, when another instance took this start's arguments. On Windows the WebView2
// runtime is checked before the window and offered for install when missing or too old; a
// declined offer returns webview2::OfferDeclined() (shell/webview2_offer.h).
Error Run(const Options& options);

}  // namespace vimo::shell
