// Network discovery: the header's refresh button searches the network for cameras.
#pragma once

#include "app/app_state.h"

namespace tessivo::app {

// Starts a discovery and returns at once; its results open in a window.
void start_discovery(const AppStateRef& state);

// "clicked" of the header's refresh button.
void on_refresh_clicked(const AppStateRef& state);

} // namespace tessivo::app
