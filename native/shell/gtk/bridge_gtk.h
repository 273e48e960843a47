// The script bridge between the page and the program: `window.vimo` injected into top frames
// of the local origin, calls answered through promises, events sent into the page.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace vimo::shell::gtk {

struct Shell;

// The page-side helper that defines `window.vimo` for the bound operations `names`.
std::string BridgeScript(const std::string& objectName, const std::vector<std::string>& names);
// A script that delivers `event` with `argument` to the page's subscribers.
std::string EmitScript(const std::string& event, const PageValue& argument);
// Runs `script` in the page when the page is on the local origin. Main thread.
void RunPageScript(Shell& shell, const std::string& script);

// Owns the page's calls in flight. Main thread only.
class Bridge {
 public:
  explicit Bridge(Shell& shell) : shell_(shell) {}
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  ~Bridge();

  // Injects the helper and listens for the page's messages.
  void install(WebKitUserContentManager* content);

 private:
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  static gboolean OnMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self);
  void handle(const nlohmann::json& message, std::uint64_t id);
  void call(const std::string& name, const nlohmann::json& arguments, std::uint64_t id);
  // Answers call `id` with an envelope the helper turns into a result or an Error.
  void answer(std::uint64_t id, const PageValue& envelope);

  Shell& shell_;
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t nextId_ = 1;
};

}  // namespace vimo::shell::gtk
