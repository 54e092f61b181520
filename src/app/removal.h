// Removing the camera the page shows, after a confirmation.
#pragma once

#include <string>
#include <string_view>

#include "app/app_state.h"

namespace tessivo::app {

// "clicked" of the camera page's remove button.
void on_remove_clicked(const AppStateRef& state);

// The confirmation's "response": "delete" removes the camera `id`.
void on_remove_response(const AppStateRef& state, const std::string& id, std::string_view response);

} // namespace tessivo::app
