// The test-automation channel: a unix socket served on the GTK main loop.
#include "shell/gtk/automation_linux.h"

#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "shell/gtk/dialog_gtk.h"
#include "shell/gtk/shell_gtk.h"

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

}  // namespace

struct Automation::Wait {
  std::string condition;
  ConnectionPtr connection;
};

namespace {

void ReadNext(const ConnectionPtr& c);

// Async callbacks carry the connection in a heap cell they delete.
gpointer Hold(const ConnectionPtr& c) { return new ConnectionPtr(c); }
ConnectionPtr Take(gpointer data) {
  auto* cell = static_cast<ConnectionPtr*>(data);
  ConnectionPtr c = std::move(*cell);
  delete cell;
  return c;
}

void Reply(const ConnectionPtr& c, const json& answer) {
  std::string line = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->socket));
  if (!g_output_stream_write_all(out, line.data(), line.size(), nullptr, c->cancel, nullptr)) return;
  ReadNext(c);
}

json Failure(const std::string& message) { return {{"error", message}}; }

json TakeError(GError* error) {
  json answer = Failure(error ? error->message : "failed");
  if (error) g_error_free(error);
  return answer;
}

void EvalDone(GObject* view, GAsyncResult* result, gpointer data) {
  ConnectionPtr c = Take(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) return Reply(c, TakeError(error));
  json answer = {{"result", nullptr}};
  if (char* text = jsc_value_to_json(value, 0)) {
    answer["result"] = json::parse(text, nullptr, false);
    g_free(text);
  }
  g_object_unref(value);
  Reply(c, answer);
}

struct SnapshotRequest {
  ConnectionPtr connection;
  std::string path;
};

void SnapshotDone(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotRequest> request(static_cast<SnapshotRequest*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!surface) return Reply(request->connection, TakeError(error));
  cairo_status_t status = cairo_surface_write_to_png(surface, request->path.c_str());
  cairo_surface_destroy(surface);
  Reply(request->connection, status == CAIRO_STATUS_SUCCESS
                                 ? json{{"result", true}}
                                 : Failure(std::string("snapshot: ") + cairo_status_to_string(status)));
}

json WindowState(Shell& s) {
  if (!s.window) return Failure("no window");
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(s.window), &width, &height);
  return {{"result",
           {{"visible", bool(gtk_widget_get_visible(s.window))},
            {"minimised", s.minimised},
            {"title", gtk_window_get_title(GTK_WINDOW(s.window)) ?: ""},
            {"width", width},
            {"height", height},
            {"decorated", bool(gtk_window_get_decorated(GTK_WINDOW(s.window)))},
            {"resizable", bool(gtk_window_get_resizable(GTK_WINDOW(s.window)))}}}};
}

json Dialogs(Shell& s) {
  json list = json::array();
  if (s.dialogs)
    for (const auto& d : s.dialogs->shown())
      list.push_back(
          {{"title", d.title}, {"message", d.message}, {"buttons", d.buttons}, {"defaultButton", d.defaultButton}});
  return {{"result", list}};
}

// The conditions a client may wait for; nullopt for an unknown one.
std::optional<bool> Holds(Shell& s, const std::string& condition) {
  bool visible = s.window && gtk_widget_get_visible(s.window);
  if (condition == "domReady") return s.domReady;
  if (condition == "dialog") return s.dialogs && !s.dialogs->shown().empty();
  if (condition == "visible") return visible;
  if (condition == "minimised") return s.minimised;
  if (condition == "refused") return !s.refused.empty();
  if (condition == "unminimised") return visible && !s.minimised;
  return std::nullopt;
}

json Done(Error e) { return e ? Failure(e.message()) : json{{"result", true}}; }

void Handle(const ConnectionPtr& c, const json& request) {
  auto shell = c->shell.lock();
  if (!shell || !shell->view) return Reply(c, Failure("the shell has ended"));
  Shell& s = *shell;
  if (!request.is_object()) return Reply(c, Failure("a request is a JSON object"));
  if (request.contains("eval") && request["eval"].is_string()) {
    std::string body = request["eval"];
    webkit_web_view_call_async_javascript_function(s.view, body.c_str(), gssize(body.size()), nullptr, nullptr,
                                                   nullptr, c->cancel, EvalDone, Hold(c));
  } else if (request.contains("snapshot") && request["snapshot"].is_string()) {
    webkit_web_view_get_snapshot(s.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, c->cancel,
                                 SnapshotDone, new SnapshotRequest{c, request["snapshot"]});
  } else if (request.contains("wait") && request["wait"].is_string()) {
    std::string condition = request["wait"];
    auto holds = Holds(s, condition);
    if (!holds) return Reply(c, Failure("unknown condition " + condition));
    if (*holds) return Reply(c, {{"result", true}});
    if (s.automation) s.automation->addWait(std::make_shared<Automation::Wait>(Automation::Wait{condition, c}));
  } else if (request.contains("load") && request["load"].is_string()) {
    // Answered at the new page's DOM ready; a refused address never answers.
    s.domReady = false;
    webkit_web_view_load_uri(s.view, request["load"].get<std::string>().c_str());
    if (s.automation) s.automation->addWait(std::make_shared<Automation::Wait>(Automation::Wait{"domReady", c}));
  } else if (request.contains("window")) {
    Reply(c, WindowState(s));
  } else if (request.contains("dialogs")) {
    Reply(c, Dialogs(s));
  } else if (request.contains("answer") && request["answer"].is_string()) {
    Reply(c, Done(s.dialogs ? s.dialogs->press(request["answer"]) : ShellEnded()));
  } else if (request.contains("escape")) {
    Reply(c, Done(s.dialogs ? s.dialogs->escape() : ShellEnded()));
  } else if (request.contains("close")) {
    gtk_window_close(GTK_WINDOW(s.window));
    Reply(c, {{"result", true}});
  } else if (request.contains("refused")) {
    Reply(c, {{"result", s.refused}});
  } else if (request.contains("domReady")) {
    Reply(c, {{"result", s.domReady}});
  } else if (request.contains("uri")) {
    const char* uri = webkit_web_view_get_uri(s.view);
    Reply(c, {{"result", uri ? uri : ""}});
  } else {
    Reply(c, Failure("unknown request"));
  }
}

void LineRead(GObject* in, GAsyncResult* result, gpointer data) {
  ConnectionPtr c = Take(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(in), result, &length, nullptr);
  if (!line) return;  // closed, cancelled or not text: the connection ends
  json request = json::parse(std::string(line, length), nullptr, false);
  g_free(line);
  Handle(c, request);
}

void ReadNext(const ConnectionPtr& c) {
  g_data_input_stream_read_line_async(c->in, G_PRIORITY_DEFAULT, c->cancel, LineRead, Hold(c));
}

bool SameUser(GSocketConnection* connection) {
  GCredentials* peer = g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
  if (!peer) return false;
  bool same = g_credentials_get_unix_user(peer, nullptr) == getuid();
  g_object_unref(peer);
  return same;
}

}  // namespace

void Automation::addWait(std::shared_ptr<Wait> wait) { waits_.push_back(std::move(wait)); }

void Automation::changed() {
  std::vector<std::shared_ptr<Wait>> met;
  std::erase_if(waits_, [&](const std::shared_ptr<Wait>& w) {
    if (!Holds(shell_, w->condition).value_or(true)) return false;
    met.push_back(w);
    return true;
  });
  for (const auto& w : met) Reply(w->connection, {{"result", true}});
}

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
