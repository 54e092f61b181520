// SIGINT and SIGTERM in the desktop application: the first closes its windows, a second ends it.
#include "app/signals.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

#include "app/main_window.h"
#include "common/gobject_ptr.h"
#include "common/logging.h"
#include "player/unwritten_files.h"

namespace tessivo::app {

namespace {

void end_at_once(int signal_number)
{
    // A recording whose end still waits for the camera's first key frame
    // has an empty file, which nobody would remove after this.
    remove_unwritten_files();
    _exit(128 + signal_number);
}

// Replaces GLib's handlers: what comes now is handled in the signal itself,
// not on a main loop that may be stuck.
void end_at_once_on_signals()
{
    struct sigaction action = {};
    action.sa_handler = end_at_once;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

gboolean on_first_signal(gpointer data)
{
    auto* application = static_cast<GtkApplication*>(data);
    end_at_once_on_signals();
    log::app().info("closing Tessivo on a signal; a second one ends it at once");
    // The main window first: its close finishes the recordings and lets the
    // players go. Held, since each close takes a window out of the list.
    GtkWindow* main = find_main_window(G_APPLICATION(application));
    std::vector<Ref<GtkWindow>> windows;
    if (main)
        windows.push_back(Ref<GtkWindow>::take(main));
    for (GList* item = gtk_application_get_windows(application); item; item = item->next) {
        if (GTK_WINDOW(item->data) != main)
            windows.push_back(Ref<GtkWindow>::take(GTK_WINDOW(item->data)));
    }
    for (const auto& window : windows)
        gtk_window_close(window.get());
    // Kept: when its last source goes, GLib puts the default action back in
    // place of the handler above.
    return G_SOURCE_CONTINUE;
}

} // namespace

void close_on_signals(GtkApplication* application)
{
    g_unix_signal_add(SIGINT, on_first_signal, application);
    g_unix_signal_add(SIGTERM, on_first_signal, application);
}

} // namespace tessivo::app
