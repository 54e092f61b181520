// "Risolvi stream": asks the camera for its stream address and keeps it in the camera list.
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/guarded.h"
#include "common/error.h"
#include "common/gobject_ptr.h"
#include "onvif/client/device.h"

namespace tessivo::app {

// The widgets of the page the resolve touches; any may be gone by then.
struct ResolveTargets {
    WeakRef<GtkButton> resolve_button;
    WeakRef<AdwActionRow> stream_row;
    WeakRef<GtkButton> play_button;
};

// "clicked" of the resolve button: starts resolve_job for the camera `id`.
void on_resolve_clicked(const AppStateRef& state, const std::string& id,
    const SharedCell<std::optional<std::string>>& page_stream_url, const ResolveTargets& targets);

} // namespace tessivo::app
