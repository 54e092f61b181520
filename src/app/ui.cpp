// The main window of the desktop interface.
#include "app/ui.h"

namespace tessivo::app {

void build_ui(AdwApplication* application)
{
    GtkWidget* window = adw_application_window_new(GTK_APPLICATION(application));
    gtk_window_set_title(GTK_WINDOW(window), "Tessivo");
    gtk_window_set_default_size(GTK_WINDOW(window), 1150, 760);
    gtk_window_present(GTK_WINDOW(window));
}

} // namespace tessivo::app
