// Line output and the escaping of outside text for the headless subcommands.
#include "cli/output.h"

#include <glib.h>

#include <cstdio>

namespace tessivo::cli {

namespace {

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
            form += escaped_code_point(c);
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
