// Network discovery: the start of a search from the header's refresh button.
#include "app/discovery_dialog.h"

namespace tessivo::app {

void start_discovery(const AppStateRef& /*state*/)
{
}

void on_refresh_clicked(const AppStateRef& state)
{
    start_discovery(state);
}

} // namespace tessivo::app
