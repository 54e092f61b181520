// The camera page: the detail side of the devices page for one camera.
#pragma once

#include <string>

#include "app/app_state.h"

namespace tessivo::app {

// Replaces the camera page shown by one for the camera `id`; with `autoplay`
// its stored stream starts playing.
void show_camera(const AppStateRef& state, const std::string& id, bool autoplay);

} // namespace tessivo::app
