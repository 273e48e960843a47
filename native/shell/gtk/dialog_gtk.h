// The open message dialogs of the shell: GtkMessageDialogs with the program's own buttons,
// each answering once (Escape and closing give the first button). Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "base/error.h"
#include "shell/dialog_buttons.h"
#include "shell/shell.h"

namespace vimo::shell::gtk {

class DialogBoard {
 public:
  using Done = DialogAnswer;
  using Shown = ShownDialog;

  DialogBoard() = default;
  DialogBoard(const DialogBoard&) = delete;
  DialogBoard& operator=(const DialogBoard&) = delete;
  ~DialogBoard() { endAll(); }

  // Shows `dialog`, modal to `owner` when given; `done` gets the chosen button's text.
  void open(const Dialog& dialog, GtkWindow* owner, Done done);
  // Open dialogs, oldest first.
  std::vector<Shown> shown() const;
  // Presses `button` on the newest dialog that has it.
  Error press(const std::string& button);
  // Closes the newest dialog as the Escape key does.
  Error escape();
  // Closes every dialog; each answers with ShellEnded().
  void endAll();

 private:
  struct Open {
    GtkWidget* widget = nullptr;
    Shown shown;
    Done done;
  };
  static void OnResponse(GtkDialog* widget, gint response, gpointer self);
  void finish(std::list<Open>::iterator it, Result<std::string> answer);

  std::list<Open> open_;
};

}  // namespace vimo::shell::gtk
