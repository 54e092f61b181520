// The entry point of tessivo: logging, translations, GStreamer, then the command line or the desktop.
#include "config.h"

#include <adwaita.h>
#include <glib/gi18n.h>
#include <gst/gst.h>

#include <clocale>

#include "app/ui.h"
#include "cli/cli.h"
#include "common/gobject_ptr.h"
#include "common/logging.h"
#include "main/entry.h"

int main(int argc, char** argv)
{
    using namespace tessivo;

    log::init_from_environment();

    setlocale(LC_ALL, "");
    bindtextdomain(GETTEXT_PACKAGE, LOCALEDIR);
    bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
    textdomain(GETTEXT_PACKAGE);

    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        log::core().error("GStreamer initialisation failed: {}", error ? error->message : "unknown error");
        g_clear_error(&error);
    }

    auto arguments = entry::collect_arguments(argc, argv);
    if (entry::is_command_line(arguments))
        return cli::run(arguments);

    auto application = Ref<AdwApplication>::adopt(adw_application_new(APP_ID, G_APPLICATION_DEFAULT_FLAGS));
    auto activate = connect<void(GApplication*)>(application.get(), "activate",
        [](GApplication* app) { app::build_ui(ADW_APPLICATION(app)); });
    activate.forget();

    std::vector<char*> argv_utf8;
    for (auto& argument : arguments)
        argv_utf8.push_back(argument.data());
    int status = g_application_run(G_APPLICATION(application.get()), static_cast<int>(argv_utf8.size()), argv_utf8.data());
    return status;
}
