// The handler of the application's "activate": one main window per application.
#include "app/ui.h"

#include "app/main_window.h"

namespace tessivo::app {

void build_ui(AdwApplication* application)
{
    // A second activation (the launcher clicked again) brings the open window
    // forward: a second window would work on its own stale copy of the camera
    // list, and either window's save would overwrite the other's changes.
    if (GtkWindow* open = find_main_window(G_APPLICATION(application))) {
        gtk_window_present(open);
        return;
    }
    (void)build_main_window(application);
}

} // namespace tessivo::app
