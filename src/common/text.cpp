// Small text helpers shared by modules that read outside text.
#include "common/text.h"

#include <glib.h>

namespace tessivo {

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
            ++p;
        }
    }
    return text;
}

} // namespace tessivo
