// What the GTK shell's AppContext does on the main thread; the forwarding itself is shared
// (shell/queued_app_context.h).
#include <optional>

#include "shell/gtk/bridge_gtk.h"
#include "shell/gtk/dialog_gtk.h"
#include "shell/gtk/shell_gtk.h"
#include "shell/queued_app_context.h"

namespace vimo::shell::gtk {
namespace {

struct GtkBackend {
  using Shell = gtk::Shell;

  static void Emit(Shell& s, const std::string& event, const PageValue& argument) {
    if (s.view && s.domReady) RunPageScript(s, EmitScript(event, argument));
  }

  static void Show(Shell& s) { ShowWindow(s); }
  static void Minimise(Shell& s) { MinimiseWindow(s); }
  static void Unminimise(Shell& s) { UnminimiseWindow(s); }

  static GtkWindow* DialogOwner(Shell& s) {
    return s.window && gtk_widget_get_visible(s.window) ? GTK_WINDOW(s.window) : nullptr;
  }

  // On the main thread itself the dialog runs inline in a nested loop, so nothing deadlocks.
  static Result<std::string> DialogInline(Shell& s, const Dialog& dialog) {
    if (!s.dialogs) return Fail(ShellEnded());
    std::optional<Result<std::string>> answer;
    GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
    s.dialogs->open(dialog, DialogOwner(s), [&](Result<std::string> r) {
      answer = std::move(r);
      g_main_loop_quit(nested);
    });
    s.changed();
    if (!answer) g_main_loop_run(nested);
    g_main_loop_unref(nested);
    return std::move(*answer);
  }
};

}  // namespace

AppContextPtr NewAppContext(const std::shared_ptr<Shell>& shell) {
  return std::make_shared<QueuedAppContext<GtkBackend>>(shell);
}

}  // namespace vimo::shell::gtk
