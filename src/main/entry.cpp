// The process arguments and the choice between the command line and the desktop application.
#include "main/entry.h"

#include <glib.h>

#include <array>
#include <string_view>

namespace tessivo::entry {

std::vector<std::string> collect_arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i) {
        char* valid = g_utf8_make_valid(argv[i], -1);
        arguments.emplace_back(valid);
        g_free(valid);
    }
    return arguments;
}

bool is_command_line(const std::vector<std::string>& arguments)
{
    static constexpr std::array<std::string_view, 4> commands = {"info", "meta", "probe", "resolve"};
    if (arguments.size() < 2)
        return false;
    for (auto command : commands) {
        if (arguments[1] == command)
            return true;
    }
    return false;
}

} // namespace tessivo::entry
