// shell::Run on GTK 3 and WebKitGTK: builds the window and the web view on the main thread,
// runs the loop, and tears everything down there when the loop ends.
#include <filesystem>

#include "base/environment_variable.h"
#include "shell/gtk/automation_linux.h"
#include "shell/gtk/bridge_gtk.h"
#include "shell/gtk/dialog_gtk.h"
#include "shell/gtk/page_scheme_gtk.h"
#include "shell/gtk/shell_gtk.h"
#include "shell/local_origin.h"
#include "shell/single_instance.h"

namespace vimo::shell {
namespace gtk {
namespace {

gboolean RunQueued(gpointer data) {
  if (auto shell = static_cast<std::weak_ptr<Shell>*>(data)->lock()) shell->queue->runPending();
  return G_SOURCE_REMOVE;
}

void DropWeak(gpointer data) { delete static_cast<std::weak_ptr<Shell>*>(data); }

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Shell*>(data)->app->quit();
  return TRUE;  // the before-close hook decides
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  shell->minimised = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  shell->changed();
  return FALSE;
}

gboolean OnPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS && event->button == 1) static_cast<Shell*>(data)->lastPress = *event;
  return FALSE;  // the page sees every press
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<Shell*>(data)->domReady = false;
}

// Only the local origin loads, in the window and in any frame.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && kOrigin.contains(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
    auto* shell = static_cast<Shell*>(data);
    shell->refused.push_back(uri ? uri : "");
    shell->changed();
  }
  return TRUE;
}

GdkRGBA Background(const WindowOptions& w) {
  return {w.background[0] / 255.0, w.background[1] / 255.0, w.background[2] / 255.0, w.background[3] / 255.0};
}

WebKitWebContext* NewWebContext(const WindowOptions& w) {
  WebKitWebsiteDataManager* data = nullptr;
  if (!w.dataDirectory.empty()) {
    std::string cache = (std::filesystem::path(w.dataDirectory) / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", w.dataDirectory.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One page that never browses: no memory or disk cache of resources for later visits.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void PaintBackground(GtkWidget* window, const GdkRGBA& colour) {
  char* rgba = gdk_rgba_to_string(&colour);
  std::string css = std::string("window { background-color: ") + rgba + "; }";
  g_free(rgba);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

void BuildWindow(Shell& shell) {
  const WindowOptions& w = shell.options.window;
  if (w.lightTheme) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);

  WebKitWebContext* context = NewWebContext(w);
  shell.scheme = std::make_unique<PageScheme>(shell);
  shell.scheme->install(context);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  shell.bridge = std::make_unique<Bridge>(shell);
  shell.bridge->install(content);
  shell.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);

  WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
  // Painting on the CPU: the page is small, fixed and barely animated, and a GL context costs
  // the process tree some 30 MiB more under a software renderer (no GPU, as under Xvfb).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // No going back to a page kept alive (the fallback page after a retry, for one).
  webkit_settings_set_enable_page_cache(settings, FALSE);

  GdkRGBA background = Background(w);
  webkit_web_view_set_background_color(shell.view, &background);
  // A fixed-size GTK 3 window takes its child's size.
  gtk_widget_set_size_request(GTK_WIDGET(shell.view), w.width, w.height);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(OnDecidePolicy), &shell);
  g_signal_connect(shell.view, "button-press-event", G_CALLBACK(OnPress), &shell);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(OnLoadChanged), &shell);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_default_size(window, w.width, w.height);
  gtk_window_set_resizable(window, w.resizable);
  gtk_window_set_decorated(window, !w.frameless);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  PaintBackground(shell.window, background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(OnDelete), &shell);
  g_signal_connect(shell.window, "window-state-event", G_CALLBACK(OnWindowState), &shell);
  gtk_widget_realize(shell.window);
  gtk_widget_show(GTK_WIDGET(shell.view));
  // Shown at once in its background colour, so that a slow page never leaves the user with
  // nothing on screen.
  if (!w.startHidden) ShowWindow(shell);

  webkit_web_view_load_uri(shell.view, kOrigin.startUri().c_str());
}

// The loop has ended: later calls do nothing, open dialogs fail, requests end.
void TearDown(Shell& shell) {
  shell.windDown();
  if (shell.window) gtk_widget_destroy(shell.window);
  shell.window = nullptr;
  shell.view = nullptr;
  shell.bridge.reset();
  shell.scheme.reset();
  shell.dialogs.reset();
}

}  // namespace

std::shared_ptr<Shell> Shell::New(Options opts) {
  auto shell = std::make_shared<Shell>(std::move(opts));
  std::weak_ptr<Shell> weak = shell;
  shell->queue = std::make_unique<TaskQueue>([weak] {
    g_idle_add_full(G_PRIORITY_DEFAULT, RunQueued, new std::weak_ptr<Shell>(weak), DropWeak);
  });
  return shell;
}

Shell::Shell(Options opts) : options(std::move(opts)) {}

Shell::~Shell() {
  if (loop) g_main_loop_unref(loop);
}

void Shell::changed() {
  if (automation) automation->changed();
}

void Shell::endLoop() {
  if (loop) g_main_loop_quit(loop);
}

void ShowWindow(Shell& shell) {
  if (!shell.window) return;
  gtk_widget_show(shell.window);
  gtk_window_present(GTK_WINDOW(shell.window));
  shell.changed();
}

void MinimiseWindow(Shell& shell) {
  if (shell.window) gtk_window_iconify(GTK_WINDOW(shell.window));
}

void UnminimiseWindow(Shell& shell) {
  if (!shell.window) return;
  gtk_window_deiconify(GTK_WINDOW(shell.window));
  if (gtk_widget_get_visible(shell.window)) gtk_window_present(GTK_WINDOW(shell.window));
}

}  // namespace gtk

Error Run(const Options& options) {
  const std::string automationPath = EnvironmentVariable(kAutomationVariable);
  // With the automation channel on, the later starts are kept for it as the program's handler
  // takes them up, just before it runs.
  std::shared_ptr<HandedStarts> handed;
  SecondInstanceFunc onSecondInstance = options.single.onSecondInstance;
  if (!automationPath.empty()) {
    handed = std::make_shared<HandedStarts>();
    onSecondInstance = KeepingStarts(handed, std::move(onSecondInstance));
  }
  auto claim = ClaimInstance(options.single.id, options.single.arguments, onSecondInstance);
  if (!claim) return Error::Wrap("single instance", claim.error());
  if (!*claim) return {};

  if (!gtk_init_check(nullptr, nullptr)) return Error::New("cannot open the display");
  auto shell = gtk::Shell::New(options);
  shell->app = gtk::NewAppContext(shell);
  shell->handed = handed;
  shell->loop = g_main_loop_new(nullptr, FALSE);
  shell->dialogs = std::make_unique<gtk::DialogBoard>();
  gtk::BuildWindow(*shell);
  if (!automationPath.empty()) {
    auto automation = gtk::Automation::Listen(*shell, automationPath);
    if (!automation) {
      gtk::TearDown(*shell);
      return Error::Wrap("test automation", automation.error());
    }
    shell->automation = std::move(*automation);
  }
  if (options.hooks.startup) shell->spawn([](const std::shared_ptr<gtk::Shell>& s) { s->options.hooks.startup(s->app); });

  g_main_loop_run(shell->loop);
  gtk::TearDown(*shell);
  // Everything the threads wait for has ended with the loop, so they end promptly; after this
  // nothing of the shell runs while the program destroys the objects its callbacks use.
  shell->tasks.closeAndJoin();
  return {};
}

}  // namespace vimo::shell
