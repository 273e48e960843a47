// What every backend's message dialogs share: the buttons a dialog shows, which of them is
// the default, how an open dialog looks to the automation channel, and the answer given once
// the shell has ended.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "shell/shell.h"

namespace vimo::shell {

// Gets the chosen button's text, or an error; called once per dialog.
using DialogAnswer = std::function<void(Result<std::string>)>;

// An open dialog as the automation channel reads it.
struct ShownDialog {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
  std::string defaultButton;  // as the dialog itself has it: what Enter presses
};

// "the shell has ended": a dialog asked for, or still open, after the loop ended.
const Error& ShellEnded();

// The buttons a dialog shows: its own, or one "OK".
std::vector<std::string> DialogButtons(const Dialog& dialog);

// The index in DialogButtons(dialog) of the default button: the named one, or the first.
std::size_t DefaultButtonIndex(const Dialog& dialog);

}  // namespace vimo::shell
