// The application state of one main window: its release.
#include "app/app_state.h"

namespace tessivo::app {

// Left to the language, the fields would be destroyed last-declared first; clearing them by hand
// drops the window's reference first and the wall's players before the camera page's.
AppState::~AppState()
{
    window.reset();
    toast_overlay.reset();
    shown_toast.set({});
    view_stack.reset();
    camera_list.reset();
    list_stack.reset();
    detail_bin.reset();
    wall_grid.reset();
    wall_players.set({});
    wall_pager.reset();
    pager_label.reset();
    prev_page_button.reset();
    next_page_button.reset();
    store.set({});
    row_ids.set({});
    player.set(nullptr);
    current_id.set(std::nullopt);
    settings.reset();
}

std::optional<Camera> copy_camera(const AppState& state, const std::string& id)
{
    // The pointer from find is followed only inside the read; the caller gets its own copy, which
    // later store changes do not touch.
    return state.store.with_read([&](const CameraStore& store) -> std::optional<Camera> {
        if (const Camera* found = store.find(id))
            return *found;
        return std::nullopt;
    });
}

} // namespace tessivo::app
