// The add-camera dialog: the only way a camera enters the list from the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/app_state.h"

namespace tessivo::app {

// What a discovery result hands to the dialog.
struct CameraPrefill {
    std::string name;
    std::string host;
    // The announced device service address; kept for the new camera only
    // while host and port stay as prefilled.
    std::optional<std::string> xaddr;
    // 0 means none: the port row then shows 80.
    std::uint16_t port = 0;
};

// Builds and presents a new dialog, empty or prefilled; returns at once.
void show_add_camera_dialog(const AppStateRef& state, std::optional<CameraPrefill> prefill);

// "clicked" of the header's add button and of the empty list's "Aggiungi camera".
void on_add_camera_clicked(const AppStateRef& state);

} // namespace tessivo::app
