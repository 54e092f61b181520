// The desktop face of tessivo, built as a module of its own: the command line
// then starts without loading GTK, libadwaita and what they bring along.
#pragma once

// The module's entry: builds the AdwApplication and runs it with the process
// arguments (as UTF-8); returns its exit status.
extern "C" int tessivo_desktop_main(int argc, char** argv);

namespace tessivo::entry {

// The name of tessivo_desktop_main, looked up when the module is loaded.
inline constexpr const char* desktop_entry_symbol = "tessivo_desktop_main";

} // namespace tessivo::entry
