// The wall page: a paged grid of live streams, built only while the page is visible.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>

#include "app/app_state.h"

namespace tessivo::app {

// The shape of one wall build: the grid, the page count and the page shown.
struct WallGeometry {
    std::uint64_t columns = 2;
    std::uint64_t rows = 2;
    std::uint64_t per_page = 4;
    // At least 1, also without cameras.
    std::uint64_t pages = 1;
    // The asked page, clamped to the last one.
    std::uint64_t page = 0;
};

// Columns and rows of 0 count as 1.
WallGeometry wall_geometry(std::uint64_t columns, std::uint64_t rows, std::uint64_t cameras, std::uint64_t page);

// Stops the wall and builds its current page: one Player per camera with a
// stream address, placeholders for the empty slots, the pager updated.
void wall_play_all(const AppStateRef& state);

// Releases every wall player and empties the grid; the pager stays as it is.
void wall_stop_all(const AppStateRef& state);

// Back to the first page; rebuilt at once when the wall is visible.
void reset_wall_page(const AppStateRef& state);

// "notify::visible-child-name" of the view stack: the wall is built for
// "wall" and stopped for any other page.
void on_visible_page_changed(const AppStateRef& state);

// "clicked" of the pager's buttons; the wall is rebuilt only while it is shown.
void on_wall_prev_clicked(const AppStateRef& state);
void on_wall_next_clicked(const AppStateRef& state);

} // namespace tessivo::app
