// The application state of one main window, shared by every handler of the interface.
//
// build_ui makes one AppState per main window and hands it to handlers as an
// AppStateRef. The widgets are fixed once the window is built; every field
// that changes lives in its own guarded cell, borrowed only for one read or
// write at a time.
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/guarded.h"
#include "cameras/camera_store.h"
#include "common/gobject_ptr.h"
#include "player/player.h"

namespace tessivo::app {

struct AppState {
    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    // Releases the fields in the order they are declared (players included).
    ~AppState();

    Ref<AdwApplicationWindow> window;
    // Every toast of the interface goes here.
    Ref<AdwToastOverlay> toast_overlay;
    // The toast shown last, which the next one replaces.
    Guarded<Ref<AdwToast>> shown_toast{"shown_toast"};
    Ref<AdwViewStack> view_stack;
    Ref<GtkListBox> camera_list;
    Ref<GtkStack> list_stack;
    Ref<AdwBin> detail_bin;
    Ref<GtkGrid> wall_grid;
    // One Player per playing tile, in the order the tiles were built.
    Guarded<std::vector<std::unique_ptr<Player>>> wall_players{"wall_players"};
    Guarded<unsigned> wall_page{"wall_page", 0};
    Ref<GtkBox> wall_pager;
    Ref<GtkLabel> pager_label;
    Ref<GtkButton> prev_page_button;
    Ref<GtkButton> next_page_button;
    Guarded<CameraStore> store{"store"};
    // Entry i is the id of the camera shown in list row i.
    Guarded<std::vector<std::string>> row_ids{"row_ids"};
    // The Player of the camera page.
    Guarded<std::unique_ptr<Player>> player{"player"};
    // The camera whose page the detail side shows.
    Guarded<std::optional<std::string>> current_id{"current_id"};
    // Empty when the settings schema is not installed.
    Ref<GSettings> settings;

    // The handlers build_ui connects to the window's own widgets and the
    // application's actions. Each holds this state; releasing them when the
    // window closes lets the state, and with it the widgets, go.
    std::vector<SignalConnection> window_handlers;
};

using AppStateRef = std::shared_ptr<AppState>;

// A copy of the stored camera with this id (the first one), taken with one
// read of the store; nothing when the store holds none.
std::optional<Camera> copy_camera(const AppState& state, const std::string& id);

} // namespace tessivo::app
