// A test-automation channel for end-to-end tests of the real window. It exists only when the
// environment variable VIMO_SHELL_AUTOMATION names a unix socket path to listen on; only
// processes of the same user may connect. One JSON request a line, one JSON answer a line:
//   {"eval": "<async function body>"}  -> {"result": <the returned value as JSON>} (promises awaited)
//   {"snapshot": "<png path>"}          -> {"result": true} with the visible page written as PNG
//   {"window": true}                    -> {"result": {"visible", "minimised", "title", "width", "height", ...}}
//   {"dialogs": true}                   -> {"result": [{"title", "message", "buttons", "defaultButton"}...]}, oldest first
//   {"answer": "<button>"}              -> presses the button on the newest dialog that has it
//   {"escape": true}                    -> the Escape key on the newest dialog
//   {"refused": true}                   -> the addresses the navigation lock turned away, oldest first
//   {"load": "<uri>"}                   -> loads the address; answered at its DOM ready
//   {"close": true}                     -> the window's close button
//   {"domReady": true}, {"uri": true}   -> whether the page's DOM is ready; the page's address
//   {"wait": "<condition>"}             -> {"result": true} once the condition holds: "domReady",
//                                          "dialog" (one is open), "visible", "minimised", "unminimised",
//                                          "refused" (a navigation was turned away)
// Failures answer {"error": "message"}.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace vimo::shell::gtk {

struct Shell;

inline constexpr const char* kAutomationVariable = "VIMO_SHELL_AUTOMATION";

class Automation {
 public:
  // Listens on `path`; the path appears only once the socket accepts connections.
  static Result<std::unique_ptr<Automation>> Listen(Shell& shell, const std::string& path);
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;
  ~Automation();

  // Answers the waits whose condition now holds.
  void changed();

  struct Wait;
  void addWait(std::shared_ptr<Wait> wait);

 private:
  Automation(Shell& shell, std::string path, GSocketService* service)
      : shell_(shell), path_(std::move(path)), service_(service) {}
  static gboolean OnIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);

  Shell& shell_;
  std::vector<std::shared_ptr<Wait>> waits_;
  std::string path_;
  GSocketService* service_;
  GCancellable* cancel_ = g_cancellable_new();  // ends every connection with the channel
};

}  // namespace vimo::shell::gtk
