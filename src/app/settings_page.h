// The settings page: transport, discovery time-out, recordings folder, wall size and the change log.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "app/app_state.h"

namespace tessivo::app {

// Builds the preferences page with its rows set from the settings and its
// handlers connected (after the values, so building writes nothing).
GtkWidget* build_settings_page(const AppStateRef& state);

// What the folder chooser does with a chosen folder's local path: stores it
// in "recordings-dir" and shows it on `row`. Refused with a toast when the
// path is not valid UTF-8; without a settings handle nothing is stored and
// the row keeps the default folder.
void apply_chosen_folder(AppState& state, AdwActionRow* row, const std::string& path);

} // namespace tessivo::app
