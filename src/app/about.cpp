// The About window: name, icon, version, developer, website, licence and a one-line description.
#include "app/about.h"

#include <glib/gi18n.h>

#include "app/names.h"
#include "config.h"

namespace tessivo::app {

namespace {

void show_about_window(const AppState& state)
{
    // AdwAboutWindow is deprecated in favour of AdwAboutDialog, but it is the
    // top-level window this About is meant to be.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* about = adw_about_window_new();
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_set_name(about, widget::about_window);
    g_object_set(about,
        "transient-for", state.window.get(),
        "modal", TRUE,
        "application-name", "Tessivo",
        "application-icon", APP_ID,
        "version", VERSION,
        "developer-name", "Orvalen",
        "website", website,
        "comments", _("Scopri, visualizza, controlla (PTZ) e registra camere ONVIF."),
        nullptr);
    // The toolkit keeps the open window alive until it is closed.
    gtk_window_present(GTK_WINDOW(about));
}

} // namespace

void on_about_activated(const AppStateRef& state)
{
    show_about_window(*state);
}

} // namespace tessivo::app
