// What the process entry decides before anything else runs: the argument list and the way it goes.
#pragma once

#include <string>
#include <vector>

namespace tessivo::entry {

// The process arguments as UTF-8 text, program name first; bytes that are not
// UTF-8 become U+FFFD, so no argument can stop the program.
std::vector<std::string> collect_arguments(int argc, char** argv);

// True when the first argument after the program name is exactly one of the
// headless subcommands "info", "meta", "probe" or "resolve".
bool is_command_line(const std::vector<std::string>& arguments);

// What both faces of tessivo set up first: the logger from the environment,
// then the translations (the gettext domain "tessivo").
void start_logging_and_translations();

// Initialises GStreamer; a failure is logged and start-up goes on.
void start_gstreamer();

} // namespace tessivo::entry
