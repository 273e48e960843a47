// The test-automation channel of the real window, the same on every backend: it exists only
// when the environment variable VIMO_SHELL_AUTOMATION names where to listen, and only
// processes of the same user may connect (the transport's part: a unix socket on Linux, a
// named pipe on Windows). One JSON request a line, one JSON answer a line:
//   {"eval": "<async function body>"}  -> {"result": <the returned value as JSON>} (promises awaited)
//   {"snapshot": "<png path>"}          -> {"result": true} with the visible page written as PNG
//   {"window": true}                    -> {"result": {"visible", "minimised", "title", "width", "height", ...}}
//   {"dialogs": true}                   -> {"result": [{"title", "message", "buttons", "defaultButton"}...]}, oldest first
//   {"answer": "<button>"}              -> presses the button on the newest dialog that has it
//   {"escape": true}                    -> the Escape key on the newest dialog
//   {"refused": true}                   -> the addresses the navigation lock turned away, oldest first
//   {"starts": true}                    -> {"result": [{"arguments": [...], "directory": "..."}...]}: the
//                                          later starts as the program's handler took them up (one at a
//                                          time, each after the one before it), oldest first
//   {"load": "<uri>"}                   -> loads the address; answered at its DOM ready
//   {"close": true}                     -> the window's close button
//   {"domReady": true}, {"uri": true}   -> whether the page's DOM is ready; the page's address
//   {"wait": "<condition>"}             -> {"result": true} once the condition holds: "domReady",
//                                          "dialog" (one is open), "visible", "minimised", "unminimised",
//                                          "refused" (a navigation was turned away), "refused:N" (N were)
// Failures answer {"error": "message"}.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "shell/shell.h"
#include "shell/single_instance.h"

namespace vimo::shell {

inline constexpr const char* kAutomationVariable = "VIMO_SHELL_AUTOMATION";

using AutomationReply = std::function<void(const nlohmann::json& answer)>;

// A later start of the program as it was handed to this instance.
struct HandedStart {
  std::vector<std::string> arguments;
  std::string workingDirectory;
};

// The later starts handed to this instance, kept for the automation channel; any thread.
class HandedStarts {
 public:
  void add(HandedStart start) {
    std::lock_guard lock(mu_);
    starts_.push_back(std::move(start));
  }
  std::vector<HandedStart> all() {
    std::lock_guard lock(mu_);
    return starts_;
  }

 private:
  std::mutex mu_;
  std::vector<HandedStart> starts_;
};

// `next`, with each start it takes up kept in `starts` just before it runs.
SecondInstanceFunc KeepingStarts(std::shared_ptr<HandedStarts> starts, SecondInstanceFunc next);

struct WindowFacts {
  bool visible = false;
  bool minimised = false;
  std::string title;
  int width = 0;
  int height = 0;
  bool decorated = false;
  bool resizable = false;
};

// What a backend's window offers the channel. Called on the backend's UI thread only.
class AutomationTarget {
 public:
  virtual ~AutomationTarget() = default;
  // False once the window or its web view has gone.
  virtual bool alive() = 0;
  // Runs `body` as an async function in the page; replies with its awaited result.
  virtual void eval(const std::string& body, AutomationReply reply) = 0;
  // Writes the visible page as PNG to `path`.
  virtual void snapshot(const std::string& path, AutomationReply reply) = 0;
  virtual Result<WindowFacts> window() = 0;
  virtual std::vector<Dialog> dialogs() = 0;  // open dialogs, oldest first
  virtual Error press(const std::string& button) = 0;
  virtual Error escape() = 0;
  virtual void close() = 0;
  virtual std::vector<std::string> refused() = 0;
  // The later starts the program's handler has taken up, oldest first.
  virtual std::vector<HandedStart> starts() = 0;
  virtual bool domReady() = 0;
  virtual std::string uri() = 0;
  // Starts loading `uri`; the page is not ready until its DOM is again.
  virtual void load(const std::string& uri) = 0;
};

// Answers requests for one window; keeps the waits until their condition holds. UI thread.
class AutomationSession {
 public:
  explicit AutomationSession(AutomationTarget& target) : target_(target) {}

  // Answers the request line `text` through `reply`, now or later.
  void handle(std::string_view text, AutomationReply reply);
  // Answers the waits whose condition now holds.
  void changed();

 private:
  struct Wait {
    std::string condition;
    AutomationReply reply;
  };
  // Whether `condition` holds now; an error for an unknown one.
  Result<bool> holds(const std::string& condition);

  AutomationTarget& target_;
  std::vector<Wait> waits_;
};

}  // namespace vimo::shell
