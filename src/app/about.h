// The About window of Tessivo.
#pragma once

#include "app/app_state.h"

namespace tessivo::app {

// The maker's website shown in the About window.
inline constexpr const char* website = "https://orvalen.ai/tessivo";

// "activate" of the application action "about".
void on_about_activated(const AppStateRef& state);

} // namespace tessivo::app
