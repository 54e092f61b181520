// The headless subcommands: probe, info, meta and resolve.
#pragma once

#include <string>
#include <vector>

namespace tessivo::cli {

// Runs the subcommand named by arguments[1]; returns the exit status (0 or 1).
int run(const std::vector<std::string>& arguments);

} // namespace tessivo::cli
