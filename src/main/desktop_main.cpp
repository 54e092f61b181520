// The desktop application of tessivo: the AdwApplication whose "activate" builds the main window.
#include "config.h"

#include <adwaita.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>

#include "app/signals.h"
#include "app/ui.h"
#include "common/gobject_ptr.h"
#include "main/entry.h"

int main(int argc, char** argv)
{
    using namespace tessivo;

    entry::start_logging_and_translations();
    entry::start_gstreamer();
    auto arguments = entry::collect_arguments(argc, argv);
    g_set_prgname("tessivo");

    auto application = Ref<AdwApplication>::adopt(adw_application_new(APP_ID, G_APPLICATION_DEFAULT_FLAGS));
    auto activate = connect<void(GApplication*)>(application.get(), "activate",
        [](GApplication* app) { app::build_ui(ADW_APPLICATION(app)); });
    activate.forget();
    app::close_on_signals(GTK_APPLICATION(application.get()));

    std::vector<char*> argv_utf8;
    for (auto& argument : arguments)
        argv_utf8.push_back(argument.data());
    argv_utf8.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(application.get()), static_cast<int>(arguments.size()), argv_utf8.data());
    application.reset();

    // Background jobs run on detached threads that may still wait for a slow
    // camera: leave without running the process's destructors under them.
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // _exit skips the leak check a sanitized build runs at exit: run it here,
    // once the application and its windows are gone.
    __lsan_do_leak_check();
#endif
    _exit(status);
}
