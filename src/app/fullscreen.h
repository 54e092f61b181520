// The full-screen view: one live picture alone on the screen, from a wall tile or the camera page.
#pragma once

#include <gtk/gtk.h>

#include "app/app_state.h"
#include "common/gobject_ptr.h"

namespace tessivo::app {

// Opens a new full-screen window showing `paintable` (a Player's picture).
void show_fullscreen(const AppStateRef& state, GdkPaintable* paintable);

// "clicked" of the camera page's full-screen button: opens the page's picture
// full screen, or tells the user to start playback first.
void on_page_fullscreen_clicked(const AppStateRef& state, const WeakRef<GtkPicture>& picture);

} // namespace tessivo::app
