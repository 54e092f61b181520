// Play, Stop and the record toggle of the camera page, and how its Player's reports show.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/guarded.h"
#include "common/gobject_ptr.h"
#include "player/player.h"

namespace tessivo::app {

// The page's controls that playback touches; any may be gone by then.
struct PlaybackControls {
    WeakRef<GtkDropDown> transport;
    WeakRef<GtkLabel> status_label;
    WeakRef<GtkButton> play_button;
    WeakRef<GtkButton> stop_button;
    WeakRef<GtkButton> record_button;
    WeakRef<GtkPicture> picture;
};

// "clicked" of Play: a new Player for the page's stream address replaces the page's Player.
void on_play_clicked(const AppStateRef& state, const SharedCell<std::optional<std::string>>& page_stream_url,
    const PlaybackControls& controls);

// "clicked" of Stop: the page's Player goes; a recording it runs is finished first.
void on_stop_clicked(const AppStateRef& state, const PlaybackControls& controls);

// Lets the camera page's Player go; a recording it runs is finished first,
// by the stream engine, and reported when the file is complete.
void stop_camera_player(AppState& state);

// "clicked" of the record button: starts a recording of the page's Player, or asks it to stop.
void on_record_clicked(const AppStateRef& state, const std::string& id, GtkButton* button);

} // namespace tessivo::app
