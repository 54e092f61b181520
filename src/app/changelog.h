// Tessivo's change log, compiled into the program and shown on the settings page.
#pragma once

#include <string_view>

namespace tessivo::app {

// A short Markdown history of Tessivo's versions, shown as written.
std::string_view changelog_text();

} // namespace tessivo::app
