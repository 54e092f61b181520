// SIGINT and SIGTERM in the desktop application: the first closes its windows, a second ends it.
#pragma once

#include <gtk/gtk.h>

namespace tessivo::app {

// From now on the first SIGINT or SIGTERM (a Ctrl-C in the terminal, the
// session ending) closes the main window the way its close button does, so
// that a running recording is finished before the application ends, and the
// application's other windows with it. A second one ends the process at once,
// even when the main loop no longer runs; a recording still waiting for the
// camera's first key frame then leaves no empty file behind.
void close_on_signals(GtkApplication* application);

} // namespace tessivo::app
