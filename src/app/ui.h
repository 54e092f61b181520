// The desktop interface: the main window of the application.
#pragma once

#include <adwaita.h>

namespace tessivo::app {

// Handler of the application's "activate": builds and presents the main window.
void build_ui(AdwApplication* application);

} // namespace tessivo::app
