// Network discovery: the header's refresh button searches the network for cameras and lists what answered.
//
// A search listens for the whole discovery time-out on a background job; each
// click starts a search of its own, and each ends in its own toast or results
// window. Choosing a new camera in the results opens the add-camera dialog
// filled with what the camera announced.
#pragma once

#include <vector>

#include "app/app_state.h"
#include "common/error.h"
#include "onvif/discovery/discovery.h"

namespace tessivo::app {

// "clicked" of the header's refresh button.
void on_refresh_clicked(const AppStateRef& state);

// Builds and presents the results window, one row per device in order.
void show_discovery_results(const AppStateRef& state, const std::vector<onvif::DiscoveredDevice>& devices);

} // namespace tessivo::app
