// The PTZ panel of a camera page.
#include "app/ptz_panel.h"

namespace tessivo::app {

Ref<AdwPreferencesGroup> build_ptz_panel(const AppStateRef& /*state*/, const PtzCell& /*page_ptz*/)
{
    auto group = Ref<AdwPreferencesGroup>::take(ADW_PREFERENCES_GROUP(adw_preferences_group_new()));
    adw_preferences_group_set_title(group.get(), "PTZ");
    return group;
}

} // namespace tessivo::app
