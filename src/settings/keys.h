// The GSettings schema id and the names of its keys, used everywhere through these names.
#pragma once

#include "config.h"

namespace tessivo::settings {

inline constexpr const char* schema_id = APP_ID;

namespace key {
inline constexpr const char* recordings_dir = "recordings-dir";
inline constexpr const char* rtsp_transport = "rtsp-transport";
inline constexpr const char* discovery_timeout = "discovery-timeout";
inline constexpr const char* wall_columns = "wall-columns";
inline constexpr const char* wall_rows = "wall-rows";
inline constexpr const char* window_width = "window-width";
inline constexpr const char* window_height = "window-height";
inline constexpr const char* window_maximized = "window-maximized";
} // namespace key

} // namespace tessivo::settings
