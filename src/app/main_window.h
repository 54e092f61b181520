// The main window: its frame of header bar, menu and three pages, its start-up variables and its close.
#pragma once

#include <adwaita.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/app_state.h"

namespace tessivo::app {

// The main window of this application, when one is open.
GtkWindow* find_main_window(GApplication* application);

// Builds the main window with its state, applies TESSIVO_TAB and
// TESSIVO_AUTOPLAY and presents it. The window's handlers hold the state;
// the caller may let its reference go.
AppStateRef build_main_window(AdwApplication* application);

// TESSIVO_AUTOPLAY as an index: an optional "+" and ASCII digits, nothing
// else, within 64 bits.
std::optional<std::uint64_t> parse_start_index(std::string_view text);

} // namespace tessivo::app
