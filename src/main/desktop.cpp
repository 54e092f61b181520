// The desktop face of tessivo: the AdwApplication whose "activate" builds the main window.
#include "main/desktop.h"

#include "config.h"

#include <adwaita.h>
#include <gmodule.h>

#include "app/ui.h"
#include "common/gobject_ptr.h"
#include "common/logging.h"

extern "C" G_MODULE_EXPORT int tessivo_desktop_main(int argc, char** argv)
{
    using namespace tessivo;

    // The module keeps loggers of its own; they follow the same variables.
    log::init_from_environment();

    auto application = Ref<AdwApplication>::adopt(adw_application_new(APP_ID, G_APPLICATION_DEFAULT_FLAGS));
    auto activate = connect<void(GApplication*)>(application.get(), "activate",
        [](GApplication* app) { app::build_ui(ADW_APPLICATION(app)); });
    activate.forget();
    return g_application_run(G_APPLICATION(application.get()), argc, argv);
}
