// The camera page's snapshot button: one still image from the camera, saved as a JPEG file.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/guarded.h"
#include "common/error.h"
#include "common/gobject_ptr.h"

namespace tessivo::app {

// What the snapshot handler copied when the page was built.
struct SnapshotSource {
    std::string device_url;
    std::string username;
    std::string password;
    std::string name;
};

// Where the image goes, fixed at the click.
struct SnapshotDestination {
    std::filesystem::path folder;
    std::string slug;
    std::string timestamp;
};

// "clicked" of the snapshot button: starts snapshot_job for the page's profile.
void on_snapshot_clicked(const AppStateRef& state, const SnapshotSource& source,
    const SharedCell<std::optional<std::string>>& page_profile_token, GtkButton* button);

} // namespace tessivo::app
