// The headless subcommands.
#include "cli/cli.h"

#include <cstdio>

namespace tessivo::cli {

int run(const std::vector<std::string>& arguments)
{
    std::fprintf(stderr, "tessivo %s: not available in this build yet\n", arguments.at(1).c_str());
    return 1;
}

} // namespace tessivo::cli
