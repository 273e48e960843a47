// The start-up message box on Linux: a GTK error dialog when a display can be opened.
#include <gtk/gtk.h>

#include "app/startup_error.h"

namespace vimo::app {

void ShowStartupError(const Error& err) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             err.message().c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Vimo");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace vimo::app
