// The entry point of tessivo: logging and translations, then the headless command line or the desktop.
//
// The desktop application is a program of its own, tessivo-desktop, which this
// one becomes (exec) when no subcommand is given: the headless commands then
// start without loading GTK, libadwaita and the hundred libraries they bring.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/cli.h"
#include "common/logging.h"
#include "main/entry.h"

namespace {

using namespace tessivo;

// Beside this program in the build tree, else where it is installed.
std::filesystem::path desktop_program()
{
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto beside = program.parent_path() / DESKTOP_PROGRAM_NAME;
        if (std::filesystem::exists(beside, error))
            return beside;
    }
    return std::filesystem::path(DESKTOP_PROGRAM_DIR) / DESKTOP_PROGRAM_NAME;
}

int run_desktop(std::vector<std::string>& arguments)
{
    auto path = desktop_program();
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    log::core().error("cannot start the desktop interface {}: {}", path.string(), std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    entry::start_logging_and_translations();
    auto arguments = entry::collect_arguments(argc, argv);
    if (!entry::is_command_line(arguments))
        return run_desktop(arguments);
    entry::start_gstreamer();
    return cli::run(arguments);
}
