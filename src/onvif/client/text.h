// Small text helpers shared by the operations of the protocol client.
#pragma once

#include <string>
#include <string_view>

namespace tessivo::onvif {

// Every occurrence of `from` replaced by `to`, left to right, never rescanning a replacement.
inline std::string replace_every(std::string text, std::string_view from, std::string_view to)
{
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

} // namespace tessivo::onvif
