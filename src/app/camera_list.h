// The camera list of the devices page, its empty-list page and the empty detail page.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "app/app_state.h"

namespace tessivo::app {

// The widgets of the list side, before the state exists.
struct CameraListSide {
    Ref<GtkListBox> camera_list;
    Ref<GtkStack> list_stack;
    // The "Aggiungi camera" button of the empty-list page.
    Ref<GtkButton> empty_add_button;
};

// Builds the list, its scrolled window, the empty-list page and the stack
// holding "empty" then "list" ("empty" visible).
CameraListSide build_camera_list_side();

// The page the detail side shows while no camera is open; a new widget each call.
GtkWidget* build_empty_detail_page();

// Rebuilds the rows, row_ids and the visible child of list_stack from the store.
void refresh_camera_list(AppState& state);

// "row-activated" of camera_list: opens the camera of that row.
void on_camera_row_activated(const AppStateRef& state, GtkListBoxRow* row);

// Selects the first row of the camera with this id, or no row when none
// has it (or no id is given): the list marks the camera that is shown.
void select_camera_row(AppState& state, const std::optional<std::string>& id);

} // namespace tessivo::app
