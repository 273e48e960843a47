// The script bridge on WebKitGTK: a script message handler with reply, reached only from the
// local origin's top frame.
#include "shell/gtk/bridge_gtk.h"

#include "shell/gtk/shell_gtk.h"
#include "shell/local_origin.h"

namespace vimo::shell::gtk {
namespace {

constexpr const char* kChannel = "vimo";

std::string Json(const PageValue& value) {
  return value.dump(-1, ' ', false, PageValue::error_handler_t::replace);
}

PageValue Failure(const std::string& message) { return {{"error", message}}; }

// The helper. Replies are JSON envelopes: {"result": x} or {"error": "message"}.
constexpr const char* kHelper = R"JS((() => {
  'use strict';
  if (window.vimo) return;
  const channel = window.webkit.messageHandlers.vimo;
  const send = (message) => channel.postMessage(JSON.stringify(message)).then((reply) => {
    const envelope = JSON.parse(reply);
    if ('error' in envelope) throw new Error(envelope.error);
    return envelope.result;
  });
  const listeners = new Map();
  const api = {
    on(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (arg) => fn(arg);
      listeners.get(event).add(entry);
      return () => { listeners.get(event).delete(entry); };
    },
    window: Object.freeze({ minimise: () => send({ window: 'minimise' }), quit: () => send({ window: 'quit' }) }),
  };
  Object.defineProperty(api, '__emit', { value: (event, arg) => {
    for (const fn of [...(listeners.get(event) || [])]) {
      try { fn(arg); } catch (e) { console.error(e); }
    }
  } });
  const bound = {};
  for (const name of NAMES) bound[name] = (...args) => send({ call: name, args });
  api[OBJECT] = Object.freeze(bound);
  Object.defineProperty(window, 'vimo', { value: Object.freeze(api), enumerable: true });

  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const strip = e.target.closest('[data-vimo-drag]');
    if (!strip) return;
    const exempt = e.target.closest('[data-vimo-no-drag]');
    if (exempt && strip.contains(exempt)) return;
    e.preventDefault();
    send({ drag: true }).catch(() => {});
  }, true);

  const ready = () => send({ domReady: true }).catch(() => {});
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready, { once: true });
  else ready();
})();
)JS";

void Replace(std::string& text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

void DomReady(Shell& shell) {
  shell.domReady = true;
  shell.changed();
  if (shell.options.hooks.domReady)
    shell.spawn([](const std::shared_ptr<Shell>& s) { s->options.hooks.domReady(s->app); });
}

void Drag(Shell& shell) {
  const GdkEventButton& press = shell.lastPress;
  if (!shell.window || press.button != 1) return;
  gtk_window_begin_move_drag(GTK_WINDOW(shell.window), int(press.button), int(press.x_root), int(press.y_root),
                             press.time);
}

}  // namespace

std::string BridgeScript(const std::string& objectName, const std::vector<std::string>& names) {
  std::string script = kHelper;
  Replace(script, "NAMES", Json(names));
  Replace(script, "OBJECT", Json(objectName));
  return script;
}

std::string EmitScript(const std::string& event, const PageValue& argument) {
  return "window.vimo && window.vimo.__emit(" + Json(event) + ", " + Json(argument) + ");";
}

void RunPageScript(Shell& shell, const std::string& script) {
  const char* uri = shell.view ? webkit_web_view_get_uri(shell.view) : nullptr;
  if (!uri || !IsLocalOrigin(uri)) return;
  webkit_web_view_evaluate_javascript(shell.view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

Bridge::~Bridge() {
  // Calls still in flight when the shell ends are left unanswered; the page is going away.
  for (auto& [id, p] : pending_) {
    webkit_script_message_reply_unref(p.reply);
    g_object_unref(p.context);
  }
}

void Bridge::install(WebKitUserContentManager* content) {
  std::vector<std::string> names;
  for (const auto& b : shell_.options.bindings) names.push_back(b.name);
  std::string allow = std::string(kLocalOrigin) + "/*";
  const char* allowList[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(BridgeScript(shell_.options.objectName, names).c_str(),
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             allowList, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::vimo", G_CALLBACK(OnMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);
}

gboolean Bridge::OnMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  std::uint64_t id = bridge->nextId_++;
  bridge->pending_[id] = {webkit_script_message_reply_ref(reply),
                          JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  // The channel exists in every frame and the reply carries no origin: the page itself must
  // be on the local origin.
  const char* uri = bridge->shell_.view ? webkit_web_view_get_uri(bridge->shell_.view) : nullptr;
  if (!uri || !IsLocalOrigin(uri)) {
    bridge->answer(id, Failure("calls are allowed only from the installer's own page"));
    return TRUE;
  }
  nlohmann::json message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
  }
  if (!message.is_object()) {
    bridge->answer(id, Failure("malformed call"));
    return TRUE;
  }
  bridge->handle(message, id);
  return TRUE;
}

void Bridge::handle(const nlohmann::json& message, std::uint64_t id) {
  if (message.contains("call") && message["call"].is_string()) {
    auto args = message.value("args", nlohmann::json::array());
    call(message["call"].get<std::string>(), args.is_array() ? args : nlohmann::json::array(), id);
    return;
  }
  std::string op = message.contains("window") && message["window"].is_string() ? message["window"].get<std::string>() : "";
  if (op == "minimise") {
    MinimiseWindow(shell_);
  } else if (op == "quit") {
    shell_.spawn([](const std::shared_ptr<Shell>& s) { s->closeRequested(); });
  } else if (message.contains("domReady")) {
    DomReady(shell_);
  } else if (message.contains("drag")) {
    Drag(shell_);
  } else {
    answer(id, Failure("malformed call"));
    return;
  }
  answer(id, {{"result", nullptr}});
}

void Bridge::call(const std::string& name, const nlohmann::json& arguments, std::uint64_t id) {
  const Binding* binding = nullptr;
  for (const auto& b : shell_.options.bindings)
    if (b.name == name) binding = &b;
  if (!binding) {
    answer(id, Failure("no such operation: " + name));
    return;
  }
  shell_.spawn([binding, name, arguments, id](const std::shared_ptr<Shell>& s) {
    PageValue envelope;
    // Arguments come from the page: an operation that throws on them rejects the call
    // instead of ending the program.
    try {
      auto result = binding->call(arguments);
      envelope = result ? PageValue{{"result", *result}} : Failure(result.error().message());
    } catch (const std::exception& e) {
      envelope = Failure(name + ": " + e.what());
    }
    std::weak_ptr<Shell> weak = s;
    s->post([weak, id, envelope = std::move(envelope)] {
      if (auto shell = weak.lock(); shell && shell->bridge) shell->bridge->answer(id, envelope);
    });
  });
}

void Bridge::answer(std::uint64_t id, const PageValue& envelope) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  Pending p = it->second;
  pending_.erase(it);
  JSCValue* value = jsc_value_new_string(p.context, Json(envelope).c_str());
  webkit_script_message_reply_return_value(p.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(p.reply);
  g_object_unref(p.context);
}

}  // namespace vimo::shell::gtk
