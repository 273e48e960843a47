// The parts of the automation channel's view of a window that both backends answer from the
// same shell state: the open dialogs and their buttons, the refused addresses, the handed-on
// starts and whether the page's DOM is ready. Each backend derives from it for what touches
// its own window and web view. UI thread.
//
// `Shell` provides: dialogs (a board with shown(), press(button) and escape()), refused,
// handed (HandedStarts, may be empty) and domReady.
#pragma once

#include <string>
#include <vector>

#include "shell/automation_protocol.h"
#include "shell/dialog_buttons.h"

namespace vimo::shell {

template <class Shell>
class ShellAutomationTarget : public AutomationTarget {
 public:
  explicit ShellAutomationTarget(Shell& shell) : s_(shell) {}

  std::vector<Dialog> dialogs() override {
    std::vector<Dialog> list;
    if (s_.dialogs)
      for (const auto& d : s_.dialogs->shown())
        list.push_back({DialogType::Info, d.title, d.message, d.buttons, d.defaultButton});
    return list;
  }
  Error press(const std::string& button) override { return s_.dialogs ? s_.dialogs->press(button) : ShellEnded(); }
  Error escape() override { return s_.dialogs ? s_.dialogs->escape() : ShellEnded(); }
  std::vector<std::string> refused() override { return s_.refused; }
  std::vector<HandedStart> starts() override { return s_.handed ? s_.handed->all() : std::vector<HandedStart>(); }
  bool domReady() override { return s_.domReady; }

 protected:
  Shell& s_;
};

}  // namespace vimo::shell
