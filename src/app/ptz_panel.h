// The PTZ panel of a camera page: the pad that moves the camera and its presets.
//
// Every request of one panel goes to the camera through a background job,
// one job at a time, in the order of the user's presses, releases and
// clicks: a Stop never overtakes the ContinuousMove it is meant to end.
#pragma once

#include <adwaita.h>

#include <optional>

#include "app/app_state.h"
#include "app/guarded.h"
#include "common/gobject_ptr.h"
#include "onvif/ptz/ptz.h"

namespace tessivo::app {

// The camera page's PTZ context, read by the panel's handlers at each press.
using PtzCell = SharedCell<std::optional<onvif::PtzContext>>;

// Builds the panel for the page whose context is `page_ptz` and starts
// loading the camera's presets; the caller owns the returned group and
// appends it to the page's PTZ slot.
Ref<AdwPreferencesGroup> build_ptz_panel(const AppStateRef& state, const PtzCell& page_ptz);

} // namespace tessivo::app
