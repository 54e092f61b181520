// The process arguments and the choice between the command line and the desktop application.
#include "main/entry.h"

#include "config.h"

#include <glib.h>
#include <glib/gi18n.h>
#include <gst/gst.h>

#include <clocale>

#include "common/glib_ptr.h"
#include "common/logging.h"

#include <array>
#include <string_view>

namespace tessivo::entry {

// Prepares the process before either interface runs. collect_arguments copies the arguments into
// owned, valid UTF-8 strings, which is_command_line inspects to choose the way. The two start
// functions set up logging, translations and GStreamer; logging comes first because
// start_gstreamer reports through it.
std::vector<std::string> collect_arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i) {
        CharPtr valid(g_utf8_make_valid(argv[i], -1));
        arguments.emplace_back(valid.get());
    }
    return arguments;
}

bool is_command_line(const std::vector<std::string>& arguments)
{
    static constexpr std::array<std::string_view, 4> commands = {"info", "meta", "probe", "resolve"};
    if (arguments.size() < 2)
        return false;
    // Only the first argument counts and the match is exact, so an option placed before "info"
    // gives false.
    for (auto command : commands) {
        if (arguments[1] == command)
            return true;
    }
    return false;
}

void start_logging_and_translations()
{
    log::init_from_environment();

    setlocale(LC_ALL, "");
    bindtextdomain(GETTEXT_PACKAGE, LOCALEDIR);
    bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
    textdomain(GETTEXT_PACKAGE);
}

void start_gstreamer()
{
    // GStreamer gets no arguments, so it cannot consume any of the program's options.
    GError* raw = nullptr;
    if (!gst_init_check(nullptr, nullptr, &raw)) {
        ErrorPtr error(raw);
        log::core().error("GStreamer initialisation failed: {}", error ? error->message : "unknown error");
    }
}

} // namespace tessivo::entry
