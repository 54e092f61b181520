// The full-screen view: one live picture alone on the screen, from a wall tile or the camera page.
//
// The window only shows the paintable of a Player that someone else owns: it
// starts and stops nothing, and closing it leaves that Player playing.
#pragma once

#include <gtk/gtk.h>

#include "app/app_state.h"
#include "common/gobject_ptr.h"

namespace tessivo::app {

// A round button on top of a picture, in its top-right corner: the wall
// tiles' and the camera page's full-screen buttons and the exit button here.
GtkWidget* make_picture_button(const char* icon_name, int margin);

// Opens a new full-screen window showing `paintable` (a Player's picture);
// its exit button or Escape closes it.
void show_fullscreen(const AppStateRef& state, GdkPaintable* paintable);

// "clicked" of the camera page's full-screen button: opens the page's picture
// full screen, or tells the user to start playback first.
void on_page_fullscreen_clicked(const AppStateRef& state, const WeakRef<GtkPicture>& picture);

} // namespace tessivo::app
