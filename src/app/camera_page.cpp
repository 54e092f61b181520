// The camera page: which camera the detail side shows.
#include "app/camera_page.h"

namespace tessivo::app {

void show_camera(const AppStateRef& state, const std::string& id, bool /*autoplay*/)
{
    state->current_id.set(id);
}

} // namespace tessivo::app
