// Small text helpers shared by modules that read outside text.
#pragma once

#include <string>
#include <string_view>

namespace tessivo {

// The bytes as UTF-8 text: each byte that starts no valid sequence becomes U+FFFD.
// Embedded NUL bytes are kept.
std::string valid_utf8(std::string_view bytes);

} // namespace tessivo
