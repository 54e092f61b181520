// The wall page: one page of camera tiles with a live Player each, the pager and the switching of the page.
#include "app/wall.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <cstdint>
#include <format>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/fullscreen.h"
#include "app/names.h"
#include "app/widgets.h"
#include "cameras/rtsp_credentials.h"
#include "common/logging.h"
#include "common/text.h"
#include "settings/settings.h"

namespace tessivo::app {

namespace {

bool wall_visible(const AppState& state)
{
    const char* name = adw_view_stack_get_visible_child_name(state.view_stack.get());
    return name && std::string_view(name) == page::wall;
}

// An empty slot of the page.
GtkWidget* placeholder_tile()
{
    GtkWidget* icon = gtk_image_new_from_icon_name("camera-web-symbolic");
    gtk_widget_add_css_class(icon, "dimmed");
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 48);
    gtk_widget_set_halign(icon, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(icon, GTK_ALIGN_CENTER);

    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_widget_set_name(frame, widget::wall_placeholder);
    gtk_widget_add_css_class(frame, "card");
    gtk_widget_set_hexpand(frame, TRUE);
    gtk_widget_set_vexpand(frame, TRUE);
    gtk_frame_set_child(GTK_FRAME(frame), icon);
    return frame;
}

// What a slot that shows a camera is made of before its kind is known.
struct CameraTile {
    GtkWidget* overlay;
    GtkPicture* picture;
};

CameraTile camera_tile(const Camera& camera)
{
    GtkWidget* picture = gtk_picture_new();
    gtk_widget_set_name(picture, widget::wall_tile_picture);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_COVER);

    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_widget_add_css_class(frame, "card");
    gtk_widget_set_overflow(frame, GTK_OVERFLOW_HIDDEN);
    gtk_frame_set_child(GTK_FRAME(frame), picture);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_widget_set_name(overlay, widget::wall_tile);
    gtk_widget_set_hexpand(overlay, TRUE);
    gtk_widget_set_vexpand(overlay, TRUE);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), frame);

    // A camera's name is the user's own text: never markup.
    GtkWidget* name = gtk_label_new(nullptr);
    gtk_widget_set_name(name, widget::wall_tile_name);
    set_label_text(GTK_LABEL(name), camera.name);
    gtk_widget_add_css_class(name, "osd");
    gtk_widget_set_halign(name, GTK_ALIGN_START);
    gtk_widget_set_valign(name, GTK_ALIGN_END);
    gtk_widget_set_margin_start(name, 6);
    gtk_widget_set_margin_bottom(name, 6);
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), name);

    return {overlay, GTK_PICTURE(picture)};
}

void add_status_label(const CameraTile& tile, const char* text)
{
    GtkWidget* status = gtk_label_new(text);
    gtk_widget_set_name(status, widget::wall_tile_status);
    gtk_widget_add_css_class(status, "dimmed");
    gtk_widget_set_halign(status, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(status, GTK_ALIGN_CENTER);
    gtk_overlay_add_overlay(GTK_OVERLAY(tile.overlay), status);
}

// "clicked" of a playing tile's full-screen button.
void on_wall_fullscreen_clicked(const AppStateRef& state, GdkPaintable* paintable)
{
    show_fullscreen(state, paintable);
}

void add_fullscreen_button(const AppStateRef& state, const CameraTile& tile, GdkPaintable* paintable)
{
    GtkWidget* button = make_picture_button("view-fullscreen-symbolic", 6);
    gtk_widget_set_name(button, widget::wall_fullscreen_button);
    gtk_overlay_add_overlay(GTK_OVERLAY(tile.overlay), button);
    // The button holds the state and the picture's paintable, not the
    // player: emptying the grid (wall_stop_all) lets both go with the tile.
    connect<void(GtkButton*)>(button, "clicked",
        [state, paintable = Ref<GdkPaintable>::take(paintable)](GtkButton*) {
            on_wall_fullscreen_clicked(state, paintable.get());
        }).forget();
}

// Fills a camera slot: a player when the camera has a stream address.
void fill_camera_tile(const AppStateRef& state, const CameraTile& tile, const Camera& camera, bool udp)
{
    if (!camera.rtsp_uri || camera.rtsp_uri->empty()) {
        add_status_label(tile, _("Stream non risolto"));
        return;
    }
    std::string url = rtsp_url_with_credentials(*camera.rtsp_uri, camera.username, camera.password);
    // Wall tiles show no buffering, playing or error state.
    auto player = Player::create(url, udp, [](PlayerStatus) {});
    if (!player) {
        add_status_label(tile, _("Errore stream"));
        return;
    }
    gtk_picture_set_paintable(tile.picture, (*player)->paintable());
    add_fullscreen_button(state, tile, (*player)->paintable());
    state->wall_players.with_write(
        [&](std::vector<std::unique_ptr<Player>>& players) { players.push_back(std::move(*player)); });
}

} // namespace

WallGeometry wall_geometry(std::uint64_t columns, std::uint64_t rows, std::uint64_t cameras, std::uint64_t page)
{
    WallGeometry geometry;
    geometry.columns = std::max<std::uint64_t>(columns, 1);
    geometry.rows = std::max<std::uint64_t>(rows, 1);
    geometry.per_page = geometry.columns * geometry.rows;
    // Written so that no sum can wrap, whatever the counts.
    geometry.pages = std::max<std::uint64_t>(cameras / geometry.per_page + (cameras % geometry.per_page != 0), 1);
    geometry.page = std::min(page, geometry.pages - 1);
    return geometry;
}

void wall_play_all(const AppStateRef& state)
{
    wall_stop_all(state);

    // The settings readers cap both at 64: a page holds at most 4096 slots.
    const int columns = settings::wall_columns(state->settings.get());
    const int rows = settings::wall_rows(state->settings.get());
    const bool udp = settings::rtsp_udp(state->settings.get());
    const std::vector<Camera> cameras = state->store.with_read([](const CameraStore& store) { return store.cameras; });

    const WallGeometry geometry = wall_geometry(static_cast<std::uint64_t>(columns), static_cast<std::uint64_t>(rows),
        cameras.size(), state->wall_page.get());
    state->wall_page.set(static_cast<unsigned>(geometry.page));

    for (std::uint64_t slot = 0; slot < geometry.per_page; ++slot) {
        const std::uint64_t index = geometry.page * geometry.per_page + slot;
        GtkWidget* tile = nullptr;
        if (index >= cameras.size()) {
            tile = placeholder_tile();
        } else {
            CameraTile built = camera_tile(cameras[index]);
            fill_camera_tile(state, built, cameras[index], udp);
            tile = built.overlay;
        }
        gtk_grid_attach(state->wall_grid.get(), tile, static_cast<int>(slot % geometry.columns),
            static_cast<int>(slot / geometry.columns), 1, 1);
    }

    gtk_label_set_text(state->pager_label.get(), std::format("{} / {}", geometry.page + 1, geometry.pages).c_str());
    gtk_widget_set_sensitive(GTK_WIDGET(state->prev_page_button.get()), geometry.page > 0);
    gtk_widget_set_sensitive(GTK_WIDGET(state->next_page_button.get()), geometry.page + 1 < geometry.pages);
    gtk_widget_set_visible(GTK_WIDGET(state->wall_pager.get()), geometry.pages >= 2);

    const std::size_t players = state->wall_players.with_read([](const auto& list) { return list.size(); });
    log::app().info("wall_play_all: {} players, page {}/{}, {}×{} grid", players, geometry.page + 1, geometry.pages,
        geometry.rows, geometry.columns);
}

void wall_stop_all(const AppStateRef& state)
{
    // Released outside the cell: a Player's teardown may run main-loop code.
    // Releasing is all it takes; the stream engine ends each pipeline itself.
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
    // Wall players live only while the wall is shown.
    if (moved && wall_visible(*state))
        wall_play_all(state);
}

void on_wall_next_clicked(const AppStateRef& state)
{
    state->wall_page.with_write([](unsigned& page) {
        if (page < std::numeric_limits<unsigned>::max())
            ++page;
    });
    if (wall_visible(*state))
        wall_play_all(state);
}

} // namespace tessivo::app
