// Small text helpers shared by modules that read outside text.
#pragma once

#include <glib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tessivo {

// The bytes as UTF-8 text: each byte that starts no valid sequence becomes U+FFFD.
// Embedded NUL bytes are kept.
std::string valid_utf8(std::string_view bytes);

// Whether the bytes are UTF-8 text; NUL counts as the character it is.
bool is_valid_utf8(std::string_view bytes);

// Walks the bytes one character at a time as valid_utf8 reads them, calling
// visit(c, bytes) with each code point and its UTF-8 bytes: a byte that starts
// no valid sequence is one U+FFFD, NUL is the character it is.
template <typename Visit>
void each_character(std::string_view bytes, Visit visit)
{
    const std::string text = valid_utf8(bytes);
    for (const char* p = text.data(); p < text.data() + text.size();) {
        const char* next = g_utf8_next_char(p);
        visit(g_utf8_get_char(p), std::string_view(p, next));
        p = next;
    }
}

// "\u{hex}" for the code point (lower-case hex): how outside text shows a
// character that must not reach a terminal as it is.
std::string escaped_code_point(gunichar c);

// Text from a camera or the network as it may reach a terminal, in a log line
// or a printed field: every C0 control, DEL, C1 control and bidirectional
// control (U+202A-U+202E, U+2066-U+2069) is written as "\u{hex}" (lower-case),
// so that no reply can move the cursor, recolour the terminal, reorder what
// follows or forge a line of its own. Bytes that are not UTF-8 become U+FFFD.
// Everything else is unchanged.
std::string terminal_text(std::string_view text);

// How many characters of outside text a widget shows: far more than any real
// camera's name, field or address has, and few enough that laying a row out
// stays cheap whatever a camera or a host on the network sends.
inline constexpr std::size_t SHOWN_TEXT_CHARS = 256;

// Text from a camera or the network as a widget shows it: UTF-8 as
// valid_utf8 makes it, and when it has more than SHOWN_TEXT_CHARS characters,
// its first SHOWN_TEXT_CHARS - 1 followed by "…". Reads only the part it
// shows, so a text of megabytes costs no more than a short one.
std::string shown_text(std::string_view text);

// Whether shown_text cuts the text.
bool is_cut_when_shown(std::string_view text);

// Text from a camera or the network as a log line carries it: cut as a
// widget shows it (shown_text), then escaped as terminal_text escapes it.
// Reads only the part it keeps, so that a reply of megabytes neither writes
// a line of megabytes nor holds up the thread that logs it.
std::string text_for_log(std::string_view text);

// An address as it may appear in a log line: user information before the host
// ("user:password@") is left out, and the rest is text_for_log.
std::string address_for_log(std::string_view url);

} // namespace tessivo
