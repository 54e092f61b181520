// The camera page's metadata: the job that collects it, the panel that shows it and the profile choice.
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/page_cells.h"
#include "common/gobject_ptr.h"
#include "onvif/client/metadata.h"
#include "onvif/ptz/ptz.h"

namespace tessivo::app {

// The widgets of the page that the metadata fills; any of them may be gone
// when the metadata arrives.
struct MetadataTargets {
    WeakRef<GtkBox> container;
    WeakRef<GtkStringList> profile_list;
    WeakRef<GtkDropDown> profile_dropdown;
    WeakRef<GtkBox> ptz_slot;
};

// The camera's login, copied when the page was built.
struct Login {
    std::string username;
    std::string password;
};

// Starts the page's metadata job; its continuation is on_metadata_loaded.
void start_metadata_job(const AppStateRef& state, const std::string& device_url, Login login,
    MetadataTargets targets, PageCells cells);

// "notify::selected" of the profile drop-down.
void on_profile_selected(GtkDropDown* dropdown, const PageCells& cells);

} // namespace tessivo::app
