// How the headless subcommands print: whole lines, outside text made safe for a terminal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"

namespace tessivo::cli {

// Printed fields are escaped as the log lines are (common/text.h).
using tessivo::terminal_text;

// None, or Some("…") with the text quoted: '"' and '\' behind a backslash,
// \0 \t \r \n, and any other character that GLib does not count printable
// (combining marks, and format characters such as the bidirectional controls,
// included) as "\u{hex}".
std::string debug_form(const std::optional<std::string>& text);

// The text filled with spaces on the right to `width` characters; a longer
// text stays whole.
std::string pad_right(std::string_view text, std::size_t width);

// One whole line (a line feed is added) on standard output or standard error,
// flushed at once so that both streams keep their order on one terminal.
void out(std::string_view line);
void err(std::string_view line);

} // namespace tessivo::cli
