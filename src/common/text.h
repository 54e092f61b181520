// Small text helpers shared by modules that read outside text.
#pragma once

#include <string>
#include <string_view>

namespace tessivo {

// The bytes as UTF-8 text: each byte that starts no valid sequence becomes U+FFFD.
// Embedded NUL bytes are kept.
std::string valid_utf8(std::string_view bytes);

// Whether the bytes are UTF-8 text; NUL counts as the character it is.
bool is_valid_utf8(std::string_view bytes);

// An address as it may appear in a log line: user information before the host
// ("user:password@") is left out.
std::string address_for_log(std::string_view url);

} // namespace tessivo
