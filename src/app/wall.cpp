// The wall page: the grid's geometry, the pager and the switching of the page.
#include "app/wall.h"

#include <algorithm>
#include <cstdint>
#include <format>
#include <string>
#include <string_view>

#include "app/names.h"
#include "common/logging.h"
#include "settings/settings.h"

namespace tessivo::app {

namespace {

bool wall_visible(const AppState& state)
{
    const char* name = adw_view_stack_get_visible_child_name(state.view_stack.get());
    return name && std::string_view(name) == page::wall;
}

} // namespace

void wall_play_all(const AppStateRef& state)
{
    wall_stop_all(state);

    // The readers cap both at 64, so a page count cannot overflow.
    const std::uint64_t columns = settings::wall_columns(state->settings.get());
    const std::uint64_t rows = settings::wall_rows(state->settings.get());
    const std::uint64_t per_page = std::max<std::uint64_t>(columns * rows, 1);
    const std::uint64_t cameras = state->store.with_read([](const CameraStore& store) { return store.cameras.size(); });
    const std::uint64_t pages = std::max<std::uint64_t>((cameras + per_page - 1) / per_page, 1);
    const unsigned page = state->wall_page.with_write([&](unsigned& stored) {
        stored = static_cast<unsigned>(std::min<std::uint64_t>(stored, pages - 1));
        return stored;
    });

    gtk_label_set_text(state->pager_label.get(), std::format("{} / {}", page + 1, pages).c_str());
    gtk_widget_set_sensitive(GTK_WIDGET(state->prev_page_button.get()), page > 0);
    gtk_widget_set_sensitive(GTK_WIDGET(state->next_page_button.get()), page + 1 < pages);
    gtk_widget_set_visible(GTK_WIDGET(state->wall_pager.get()), pages >= 2);

    log::app().info("wall_play_all: {} players, page {}/{}, {}×{} grid", 0, page + 1, pages, rows, columns);
}

void wall_stop_all(const AppStateRef& state)
{
    auto players = state->wall_players.replace({});
    players.clear();
    GtkWidget* grid = GTK_WIDGET(state->wall_grid.get());
    while (GtkWidget* child = gtk_widget_get_first_child(grid))
        gtk_grid_remove(state->wall_grid.get(), child);
}

void reset_wall_page(const AppStateRef& state)
{
    state->wall_page.set(0);
    if (wall_visible(*state))
        wall_play_all(state);
}

void on_visible_page_changed(const AppStateRef& state)
{
    if (wall_visible(*state))
        wall_play_all(state);
    else
        wall_stop_all(state);
}

void on_wall_prev_clicked(const AppStateRef& state)
{
    bool moved = state->wall_page.with_write([](unsigned& page) {
        if (page == 0)
            return false;
        --page;
        return true;
    });
    if (moved)
        wall_play_all(state);
}

void on_wall_next_clicked(const AppStateRef& state)
{
    state->wall_page.with_write([](unsigned& page) {
        if (page < UINT32_MAX)
            ++page;
    });
    wall_play_all(state);
}

} // namespace tessivo::app
