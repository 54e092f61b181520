// RTSP stream addresses with a camera's user name and password inserted as userinfo.
#pragma once

#include <string>
#include <string_view>

namespace tessivo {

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX" (upper-case hex).
std::string percent_encode_userinfo(std::string_view text);

// "rtsp://user:pass@rest" with both parts percent-encoded; the address comes back
// unchanged when the user name is empty, when it does not start with "rtsp://",
// or when its authority (up to the first "/") already holds an "@".
std::string rtsp_url_with_credentials(std::string_view address, std::string_view username,
    std::string_view password);

} // namespace tessivo
