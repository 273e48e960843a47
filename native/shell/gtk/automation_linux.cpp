// The test-automation channel: a unix socket served on the GTK main loop.
#include "shell/gtk/automation_linux.h"

#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "shell/gtk/dialog_gtk.h"
#include "shell/gtk/shell_gtk.h"
#include "shell/shell_automation_target.h"

namespace vimo::shell::gtk {
namespace {

using nlohmann::json;

// One client, answered one request at a time in the order sent.
struct Connection {
  std::weak_ptr<Shell> shell;
  GSocketConnection* socket;
  GDataInputStream* in;
  GCancellable* cancel;
  ~Connection() {
    g_object_unref(in);
    g_io_stream_close(G_IO_STREAM(socket), nullptr, nullptr);
    g_object_unref(socket);
    g_object_unref(cancel);
  }
};
using ConnectionPtr = std::shared_ptr<Connection>;

void ReadNext(const ConnectionPtr& c);

ConnectionPtr TakeConnection(gpointer data) {
  std::unique_ptr<ConnectionPtr> cell(static_cast<ConnectionPtr*>(data));
  return std::move(*cell);
}

void Reply(const ConnectionPtr& c, const json& answer) {
  std::string line = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->socket));
  if (!g_output_stream_write_all(out, line.data(), line.size(), nullptr, c->cancel, nullptr)) return;
  ReadNext(c);
}

json TakeError(GError* error) {
  json answer = {{"error", error ? error->message : "failed"}};
  if (error) g_error_free(error);
  return answer;
}

// Async callbacks carry the reply in a heap cell they delete.
gpointer Hold(AutomationReply reply) { return new AutomationReply(std::move(reply)); }
AutomationReply TakeReply(gpointer data) {
  std::unique_ptr<AutomationReply> cell(static_cast<AutomationReply*>(data));
  return std::move(*cell);
}

void EvalDone(GObject* view, GAsyncResult* result, gpointer data) {
  AutomationReply reply = TakeReply(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) return reply(TakeError(error));
  json answer = {{"result", nullptr}};
  if (char* text = jsc_value_to_json(value, 0)) {
    answer["result"] = json::parse(text, nullptr, false);
    g_free(text);
  }
  g_object_unref(value);
  reply(answer);
}

struct SnapshotRequest {
  AutomationReply reply;
  std::string path;
};

void SnapshotDone(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotRequest> request(static_cast<SnapshotRequest*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!surface) return request->reply(TakeError(error));
  cairo_status_t status = cairo_surface_write_to_png(surface, request->path.c_str());
  cairo_surface_destroy(surface);
  request->reply(status == CAIRO_STATUS_SUCCESS
                     ? json{{"result", true}}
                     : json{{"error", std::string("snapshot: ") + cairo_status_to_string(status)}});
}

}  // namespace

// The GTK window as the channel sees it.
class Automation::Target : public ShellAutomationTarget<Shell> {
 public:
  Target(Shell& shell, GCancellable* cancel) : ShellAutomationTarget(shell), cancel_(cancel) {}

  bool alive() override { return s_.view != nullptr; }
  void eval(const std::string& body, AutomationReply reply) override {
    webkit_web_view_call_async_javascript_function(s_.view, body.c_str(), gssize(body.size()), nullptr, nullptr,
                                                   nullptr, cancel_, EvalDone, Hold(std::move(reply)));
  }
  void snapshot(const std::string& path, AutomationReply reply) override {
    webkit_web_view_get_snapshot(s_.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, cancel_,
                                 SnapshotDone, new SnapshotRequest{std::move(reply), path});
  }
  Result<WindowFacts> window() override {
    if (!s_.window) return Fail("no window");
    WindowFacts w;
    gtk_window_get_size(GTK_WINDOW(s_.window), &w.width, &w.height);
    w.visible = gtk_widget_get_visible(s_.window);
    w.minimised = s_.minimised;
    w.title = gtk_window_get_title(GTK_WINDOW(s_.window)) ?: "";
    w.decorated = gtk_window_get_decorated(GTK_WINDOW(s_.window));
    w.resizable = gtk_window_get_resizable(GTK_WINDOW(s_.window));
    return w;
  }
  void close() override { gtk_window_close(GTK_WINDOW(s_.window)); }
  std::string uri() override {
    const char* uri = webkit_web_view_get_uri(s_.view);
    return uri ? uri : "";
  }
  void load(const std::string& uri) override {
    s_.domReady = false;
    webkit_web_view_load_uri(s_.view, uri.c_str());
  }

 private:
  GCancellable* cancel_;
};

namespace {

void LineRead(GObject* in, GAsyncResult* result, gpointer data) {
  ConnectionPtr c = TakeConnection(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(in), result, &length, nullptr);
  if (!line) return;  // closed, cancelled or not text: the connection ends
  std::string request(line, length);
  g_free(line);
  auto shell = c->shell.lock();
  if (!shell || !shell->automation) return Reply(c, {{"error", "the shell has ended"}});
  shell->automation->session().handle(request, [c](const json& answer) { Reply(c, answer); });
}

void ReadNext(const ConnectionPtr& c) {
  g_data_input_stream_read_line_async(c->in, G_PRIORITY_DEFAULT, c->cancel, LineRead, new ConnectionPtr(c));
}

bool SameUser(GSocketConnection* connection) {
  GCredentials* peer = g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
  if (!peer) return false;
  bool same = g_credentials_get_unix_user(peer, nullptr) == getuid();
  g_object_unref(peer);
  return same;
}

}  // namespace

Automation::Automation(Shell& shell, std::string path, GSocketService* service)
    : shell_(shell),
      path_(std::move(path)),
      service_(service),
      target_(std::make_unique<Target>(shell, cancel_)),
      session_(*target_) {}

void Automation::changed() { session_.changed(); }

Result<std::unique_ptr<Automation>> Automation::Listen(Shell& shell, const std::string& path) {
  GError* error = nullptr;
  auto fail = [&](const std::string& what) {
    Error e = Error::New(what + ": " + (error ? error->message : "failed"));
    if (error) g_error_free(error);
    return Fail(e);
  };
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error);
  if (!socket) return fail("socket");
  // Bound and listening under a temporary name first, so the path appears ready.
  std::string staging = path + ".listening";
  ::unlink(staging.c_str());
  GSocketAddress* address = g_unix_socket_address_new(staging.c_str());
  bool bound = g_socket_bind(socket, address, TRUE, &error);
  g_object_unref(address);
  if (!bound || ::chmod(staging.c_str(), 0600) != 0 || !g_socket_listen(socket, &error) ||
      ::rename(staging.c_str(), path.c_str()) != 0) {
    ::unlink(staging.c_str());
    g_object_unref(socket);
    return fail("listen on " + path);
  }
  GSocketService* service = g_socket_service_new();
  bool added = g_socket_listener_add_socket(G_SOCKET_LISTENER(service), socket, nullptr, &error);
  g_object_unref(socket);
  if (!added) {
    g_object_unref(service);
    ::unlink(path.c_str());
    return fail("listen on " + path);
  }
  std::unique_ptr<Automation> automation(new Automation(shell, path, service));
  g_signal_connect(service, "incoming", G_CALLBACK(OnIncoming), automation.get());
  g_socket_service_start(service);
  return automation;
}

Automation::~Automation() {
  g_cancellable_cancel(cancel_);
  g_signal_handlers_disconnect_by_data(service_, this);
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
  g_object_unref(cancel_);
  ::unlink(path_.c_str());
}

gboolean Automation::OnIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
  auto* automation = static_cast<Automation*>(self);
  if (!SameUser(connection)) return TRUE;  // dropped unanswered
  auto c = std::make_shared<Connection>();
  c->shell = automation->shell_.weak_from_this();
  c->socket = G_SOCKET_CONNECTION(g_object_ref(connection));
  c->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  c->cancel = G_CANCELLABLE(g_object_ref(automation->cancel_));
  ReadNext(c);
  return TRUE;
}

}  // namespace vimo::shell::gtk
