// Small text helpers shared by modules that read outside text.
#include "common/text.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <format>

namespace tessivo {

// Repairs and checks UTF-8, and makes outside text fit for a terminal or a log line. valid_utf8
// copies the valid runs GLib finds and replaces each broken byte, and each_character in the header
// walks its result. terminal_text builds on that walk to escape control characters, and
// address_for_log cuts out user information before handing the rest to terminal_text.
std::string valid_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    const char* p = bytes.data();
    const char* stop = p + bytes.size();
    while (p < stop) {
        const char* valid_end = nullptr;
        g_utf8_validate_len(p, static_cast<gsize>(stop - p), &valid_end);
        text.append(p, valid_end);
        p = valid_end;
        if (p < stop) {
            // GLib counts NUL as invalid; it is a valid character of its own.
            if (*p == '\0')
                text += '\0';
            else
                text += "\xEF\xBF\xBD";
            // Skips one byte only, which guarantees progress: a sequence cut short after two of
            // its three bytes gives two U+FFFD.
            ++p;
        }
    }
    return text;
}

bool is_valid_utf8(std::string_view bytes)
{
    const char* p = bytes.data();
    const char* stop = p + bytes.size();
    while (p < stop) {
        const char* valid_end = nullptr;
        g_utf8_validate_len(p, static_cast<gsize>(stop - p), &valid_end);
        if (valid_end == stop)
            return true;
        // Validation stops at a NUL as well as at a broken byte; only the NUL may be stepped over.
        if (*valid_end != '\0')
            return false;
        p = valid_end + 1;
    }
    // Reached when the input is empty or ends in a NUL.
    return true;
}

namespace {

// What a terminal would act on instead of showing.
bool steers_the_terminal(gunichar c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string escaped_code_point(gunichar c)
{
    return std::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
}

std::string terminal_text(std::string_view text)
{
    std::string safe;
    safe.reserve(text.size());
    each_character(text, [&](gunichar c, std::string_view bytes) {
        if (steers_the_terminal(c))
            safe += escaped_code_point(c);
        else
            safe += bytes;
    });
    return safe;
}

namespace {

// The longest run of bytes that can hold SHOWN_TEXT_CHARS characters and the
// start of the next one: no character takes more than four.
constexpr std::size_t shown_bytes_bound = (SHOWN_TEXT_CHARS + 1) * 4;

} // namespace

bool is_cut_when_shown(std::string_view text)
{
    if (text.size() > shown_bytes_bound)
        return true;
    std::size_t characters = 0;
    each_character(text, [&](gunichar, std::string_view) { ++characters; });
    return characters > SHOWN_TEXT_CHARS;
}

std::string shown_text(std::string_view text)
{
    const bool cut = is_cut_when_shown(text);
    std::string shown;
    std::size_t characters = 0;
    each_character(text.substr(0, shown_bytes_bound), [&](gunichar, std::string_view bytes) {
        if (!cut || characters < SHOWN_TEXT_CHARS - 1)
            shown += bytes;
        ++characters;
    });
    if (cut)
        shown += "…";
    return shown;
}

std::string text_for_log(std::string_view text)
{
    return terminal_text(shown_text(text));
}

std::string address_for_log(std::string_view url)
{
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return text_for_log(url);
    auto authority_start = scheme_end + 3;
    auto authority_end = url.find_first_of("/?#", authority_start);
    auto authority = url.substr(authority_start, authority_end == std::string_view::npos ? std::string_view::npos
                                                                                          : authority_end - authority_start);
    auto at = authority.rfind('@');
    if (at == std::string_view::npos)
        return text_for_log(url);
    // Only the bytes that shown_text reads, and one more to tell it the
    // address goes on, are copied: the address is cut as the whole one is.
    constexpr std::size_t copied = shown_bytes_bound + 1;
    std::string shown(url.substr(0, std::min(authority_start, copied)));
    shown += url.substr(authority_start + at + 1, copied - shown.size());
    return text_for_log(shown);
}

} // namespace tessivo
