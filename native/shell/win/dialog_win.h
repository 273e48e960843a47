// The open message dialogs of the Windows shell: task dialogs with the program's own buttons,
// owned by the shell's window, each answering once (Escape and closing give the first button).
// The board lives on the window's thread and every member is called there.
#pragma once

#include <windows.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "shell/dialog_buttons.h"
#include "shell/shell.h"

namespace vimo::shell::win {

// Each dialog runs its own modal loop (TaskDialogIndirect) on the window's thread, entered from
// a message of the board's own message-only window rather than from inside `open`. So `open`
// returns at once, the caller's task queue keeps draining, a second dialog nests inside the
// first one's loop, and the window's other messages keep flowing while a dialog is up. Answers
// are delivered when the button is pressed, not when the loops unwind, so nesting never holds
// an older dialog's answer back. Workers block only on their own wait for `done`.
// Not on the asking thread: a dialog owned by another thread's window attaches the two
// threads' input queues and disables the window from outside, and several workers' dialogs
// would fight over re-enabling it.
class DialogBoard {
 public:
  using Done = DialogAnswer;
  using Shown = ShownDialog;

  // `changed`, if given, runs on the window's thread each time a dialog appears or goes.
  explicit DialogBoard(std::function<void()> changed = {});
  DialogBoard(const DialogBoard&) = delete;
  DialogBoard& operator=(const DialogBoard&) = delete;
  ~DialogBoard();

  // Shows `dialog` owned by `owner` (a window of this thread, or null) once the thread's
  // loop runs next; `done` gets the chosen button's text, or an error.
  void open(const Dialog& dialog, HWND owner, Done done);
  // Dialogs on the screen, oldest first.
  std::vector<Shown> shown() const;
  // Presses `button` on the newest dialog that has it.
  Error press(const std::string& button);
  // Closes the newest dialog as the Escape key does.
  Error escape();
  // Closes every dialog, shown or still to be shown; each answers with ShellEnded().
  void endAll();

 private:
  struct Entry;
  friend struct DialogBoardInternals;

  std::function<void()> changed_;
  HWND window_ = nullptr;                    // message-only: starts the modal loops
  std::list<std::shared_ptr<Entry>> open_;   // oldest first, shown or waiting
  std::list<std::shared_ptr<Entry>> toShow_;  // waiting for their message
};

}  // namespace vimo::shell::win
