// What the Windows shell's AppContext does on the UI thread; the forwarding itself is shared
// (shell/queued_app_context.h).
#include <optional>

#include "shell/dialog_buttons.h"
#include "shell/queued_app_context.h"
#include "shell/win/bridge_win.h"
#include "shell/win/dialog_win.h"
#include "shell/win/shell_win.h"

namespace vimo::shell::win {
namespace {

struct WinBackend {
  using Shell = win::Shell;

  static void Emit(Shell& s, const std::string& event, const PageValue& argument) {
    if (s.bridge) s.bridge->emit(event, argument);
  }

  static void Show(Shell& s) { ShowShellWindow(s); }
  static void Minimise(Shell& s) { MinimiseShellWindow(s); }
  static void Unminimise(Shell& s) { UnminimiseShellWindow(s); }

  static HWND DialogOwner(Shell& s) {
    HWND hwnd = s.window;
    return hwnd && IsWindowVisible(hwnd) ? hwnd : nullptr;
  }

  // On the UI thread itself the board's dialog runs while a nested loop pumps, so nothing deadlocks.
  static Result<std::string> DialogInline(Shell& s, const Dialog& dialog) {
    if (!s.dialogs) return Fail(ShellEnded());
    std::optional<Result<std::string>> answer;
    s.dialogs->open(dialog, DialogOwner(s), [&](Result<std::string> r) { answer = std::move(r); });
    s.changed();
    MSG msg;
    while (!answer) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got <= 0) {
        // The loop is ending: end the dialogs (which answers this one) and leave the quit for Run.
        if (got == 0) PostQuitMessage(int(msg.wParam));
        if (s.dialogs) s.dialogs->endAll();
        if (!answer) answer = Fail(ShellEnded());
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return std::move(*answer);
  }
};

}  // namespace

AppContextPtr NewAppContext(const std::shared_ptr<Shell>& shell) {
  return std::make_shared<QueuedAppContext<WinBackend>>(shell);
}

}  // namespace vimo::shell::win
