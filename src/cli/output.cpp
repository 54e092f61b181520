// Line output and the escaping of outside text for the headless subcommands.
#include "cli/output.h"

#include <glib.h>

#include <cstdio>
#include <format>

namespace tessivo::cli {

namespace {

constexpr gunichar REPLACEMENT = 0xFFFD;

// Walks UTF-8 text one character at a time; an invalid byte is one U+FFFD.
template <typename Visit>
void each_character(std::string_view text, Visit visit)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        // GLib refuses a NUL byte inside a sequence; on its own it is one character here.
        if (*p == '\0') {
            visit(0, std::string_view(p, 1));
            ++p;
            continue;
        }
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            visit(REPLACEMENT, std::string_view("\xEF\xBF\xBD"));
            ++p;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        visit(c, std::string_view(p, next));
        p = next;
    }
}

void append_escaped(std::string& text, gunichar c)
{
    text += std::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
}

void write_line(std::FILE* stream, std::string_view line)
{
    std::string whole(line);
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stream);
    std::fflush(stream);
}

} // namespace

std::string debug_form(const std::optional<std::string>& text)
{
    if (!text)
        return "None";
    std::string form = "Some(\"";
    each_character(*text, [&](gunichar c, std::string_view bytes) {
        switch (c) {
        case '"': form += "\\\""; return;
        case '\\': form += "\\\\"; return;
        case '\0': form += "\\0"; return;
        case '\t': form += "\\t"; return;
        case '\r': form += "\\r"; return;
        case '\n': form += "\\n"; return;
        default: break;
        }
        if (!g_unichar_isprint(c) || g_unichar_ismark(c))
            append_escaped(form, c);
        else
            form += bytes;
    });
    form += "\")";
    return form;
}

std::string pad_right(std::string_view text, std::size_t width)
{
    std::string padded(text);
    std::size_t length = 0;
    each_character(text, [&](gunichar, std::string_view) { ++length; });
    if (length < width)
        padded.append(width - length, ' ');
    return padded;
}

void out(std::string_view line)
{
    write_line(stdout, line);
}

void err(std::string_view line)
{
    write_line(stderr, line);
}

} // namespace tessivo::cli
