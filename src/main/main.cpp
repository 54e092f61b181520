// The entry point of tessivo: logging, translations, GStreamer, then the command line or the desktop.
#include "config.h"

#include <glib/gi18n.h>
#include <gmodule.h>
#include <gst/gst.h>

#include <clocale>
#include <filesystem>

#include "cli/cli.h"
#include "common/logging.h"
#include "main/desktop.h"
#include "main/entry.h"

namespace {

using namespace tessivo;

// Next to the program in the build tree, else where it is installed.
std::filesystem::path desktop_module_path()
{
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto beside = program.parent_path() / DESKTOP_MODULE_NAME;
        if (std::filesystem::exists(beside, error))
            return beside;
    }
    return std::filesystem::path(DESKTOP_MODULE_DIR) / DESKTOP_MODULE_NAME;
}

int run_desktop(std::vector<std::string>& arguments)
{
    auto path = desktop_module_path();
    // Never closed: the interface's types stay registered for the whole process.
    GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LOCAL);
    gpointer entry = nullptr;
    if (!module || !g_module_symbol(module, entry::desktop_entry_symbol, &entry) || !entry) {
        log::core().error("cannot load the desktop interface: {}", g_module_error());
        return 1;
    }
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    auto desktop_main = reinterpret_cast<decltype(&tessivo_desktop_main)>(entry);
    return desktop_main(static_cast<int>(arguments.size()), argv.data());
}

} // namespace

int main(int argc, char** argv)
{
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
    return run_desktop(arguments);
}
