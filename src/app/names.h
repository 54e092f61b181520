// Names that are strings to GTK: the main window's pages, its actions and the widget names tests look for.
#pragma once

namespace tessivo::app {

namespace page {
inline constexpr const char* wall = "wall";
inline constexpr const char* devices = "devices";
inline constexpr const char* settings = "settings";
} // namespace page

namespace list_page {
inline constexpr const char* empty = "empty";
inline constexpr const char* list = "list";
} // namespace list_page

namespace action {
// The application action, without and with its "app." prefix.
inline constexpr const char* about = "about";
inline constexpr const char* app_about = "app.about";
} // namespace action

// Style classes of Tessivo's own style sheet (data/style.css).
namespace style {
// A picture area that live video fills: black behind the video.
inline constexpr const char* video_area = "video-area";
} // namespace style

// Start-up variables of the desktop interface.
namespace env {
inline constexpr const char* tab = "TESSIVO_TAB";
inline constexpr const char* autoplay = "TESSIVO_AUTOPLAY";
// Camera page: a timed test recording of an autoplayed camera.
inline constexpr const char* autorecord = "TESSIVO_AUTORECORD";
} // namespace env

// Widget names (gtk_widget_set_name), stable for tests and the inspector.
namespace widget {
inline constexpr const char* main_window = "main-window";
inline constexpr const char* toast_overlay = "toast-overlay";
inline constexpr const char* view_stack = "view-stack";
inline constexpr const char* add_button = "add-button";
inline constexpr const char* refresh_button = "refresh-button";
inline constexpr const char* menu_button = "menu-button";

inline constexpr const char* camera_list = "camera-list";
inline constexpr const char* list_stack = "list-stack";
inline constexpr const char* empty_list_page = "empty-list-page";
inline constexpr const char* empty_add_button = "empty-add-button";
inline constexpr const char* detail_bin = "detail-bin";
inline constexpr const char* empty_detail_page = "empty-detail-page";

inline constexpr const char* wall_grid = "wall-grid";
inline constexpr const char* wall_pager = "wall-pager";
inline constexpr const char* pager_label = "pager-label";
inline constexpr const char* prev_page_button = "prev-page-button";
inline constexpr const char* next_page_button = "next-page-button";

inline constexpr const char* settings_page = "settings-page";
inline constexpr const char* transport_row = "transport-row";
inline constexpr const char* discovery_timeout_row = "discovery-timeout-row";
inline constexpr const char* recordings_dir_row = "recordings-dir-row";
inline constexpr const char* choose_folder_button = "choose-folder-button";
inline constexpr const char* wall_columns_row = "wall-columns-row";
inline constexpr const char* wall_rows_row = "wall-rows-row";
inline constexpr const char* changelog_label = "changelog-label";

inline constexpr const char* about_window = "about-window";

inline constexpr const char* add_dialog = "add-camera-dialog";
inline constexpr const char* add_name_row = "add-name-row";
inline constexpr const char* add_host_row = "add-host-row";
inline constexpr const char* add_port_row = "add-port-row";
inline constexpr const char* add_username_row = "add-username-row";
inline constexpr const char* add_password_row = "add-password-row";
inline constexpr const char* add_cancel_button = "add-cancel-button";
inline constexpr const char* add_confirm_button = "add-confirm-button";

// The wall's tiles, the full-screen view and the discovery results.
inline constexpr const char* wall_tile = "wall-tile";
inline constexpr const char* wall_placeholder = "wall-placeholder";
inline constexpr const char* wall_tile_picture = "wall-tile-picture";
inline constexpr const char* wall_tile_name = "wall-tile-name";
inline constexpr const char* wall_tile_status = "wall-tile-status";
inline constexpr const char* wall_fullscreen_button = "wall-fullscreen-button";
inline constexpr const char* fullscreen_window = "fullscreen-window";
inline constexpr const char* fullscreen_picture = "fullscreen-picture";
inline constexpr const char* fullscreen_exit_button = "fullscreen-exit-button";
inline constexpr const char* discovery_window = "discovery-results-window";
inline constexpr const char* discovery_list = "discovery-results-list";
// The PTZ panel of a camera page.
inline constexpr const char* ptz_panel = "ptz-panel";
inline constexpr const char* ptz_up = "ptz-up";
inline constexpr const char* ptz_left = "ptz-left";
inline constexpr const char* ptz_stop = "ptz-stop";
inline constexpr const char* ptz_right = "ptz-right";
inline constexpr const char* ptz_down = "ptz-down";
inline constexpr const char* ptz_zoom_in = "ptz-zoom-in";
inline constexpr const char* ptz_zoom_out = "ptz-zoom-out";
// The press-and-hold gesture of a pad button (gtk_event_controller_set_name).
inline constexpr const char* ptz_pad_gesture = "ptz-pad-gesture";
inline constexpr const char* ptz_presets = "ptz-presets";
inline constexpr const char* ptz_goto = "ptz-goto";
inline constexpr const char* ptz_save = "ptz-save";
// The camera page.
inline constexpr const char* camera_page = "camera-page";
inline constexpr const char* page_name_label = "page-name-label";
inline constexpr const char* page_address_label = "page-address-label";
inline constexpr const char* remove_button = "remove-button";
inline constexpr const char* picture = "page-picture";
inline constexpr const char* status_label = "status-label";
inline constexpr const char* fullscreen_button = "fullscreen-button";
inline constexpr const char* resolve_button = "resolve-button";
inline constexpr const char* transport_dropdown = "transport-dropdown";
inline constexpr const char* profile_dropdown = "profile-dropdown";
inline constexpr const char* record_button = "record-button";
inline constexpr const char* snapshot_button = "snapshot-button";
inline constexpr const char* play_button = "play-button";
inline constexpr const char* stop_button = "stop-button";
inline constexpr const char* address_row = "address-row";
inline constexpr const char* stream_row = "stream-row";
inline constexpr const char* ptz_slot = "ptz-slot";
inline constexpr const char* metadata_container = "metadata-container";
inline constexpr const char* remove_dialog = "remove-dialog";
} // namespace widget

} // namespace tessivo::app
