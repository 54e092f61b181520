// How the headless subcommands print: whole lines, outside text made safe for a terminal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessivo::cli {

// Text from a camera or the network, with every C0 control, DEL and C1
// control written as "\u{hex}" (lower-case), so that no reply can move the
// cursor, recolour the terminal or forge a line of its own. Bytes that are
// not UTF-8 become U+FFFD. Everything else is unchanged.
std::string terminal_text(std::string_view text);

// None, or Some("…") with the text quoted: '"' and '\' behind a backslash,
// \0 \t \r \n, and any other character that GLib does not count printable
// (combining marks included) as "\u{hex}".
std::string debug_form(const std::optional<std::string>& text);

// The text filled with spaces on the right to `width` characters; a longer
// text stays whole.
std::string pad_right(std::string_view text, std::size_t width);

// One whole line (a line feed is added) on standard output or standard error,
// flushed at once so that both streams keep their order on one terminal.
void out(std::string_view line);
void err(std::string_view line);

} // namespace tessivo::cli
