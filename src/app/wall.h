// The wall page: a paged grid of live streams, built only while the page is visible.
#pragma once

#include "app/app_state.h"

namespace tessivo::app {

// Stops the wall and builds its current page.
void wall_play_all(const AppStateRef& state);

// Releases every wall player and empties the grid; the pager stays as it is.
void wall_stop_all(const AppStateRef& state);

// Back to the first page; rebuilt at once when the wall is visible.
void reset_wall_page(const AppStateRef& state);

// "notify::visible-child-name" of the view stack: the wall is built for
// "wall" and stopped for any other page.
void on_visible_page_changed(const AppStateRef& state);

// "clicked" of the pager's buttons.
void on_wall_prev_clicked(const AppStateRef& state);
void on_wall_next_clicked(const AppStateRef& state);

} // namespace tessivo::app
