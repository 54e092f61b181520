// Percent-encoding of userinfo and its insertion into rtsp:// addresses.
#include "cameras/rtsp_credentials.h"

namespace tessivo {
namespace {

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
        || c == '-' || c == '.' || c == '_' || c == '~';
}

} // namespace

std::string percent_encode_userinfo(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        }
    }
    return out;
}

std::string rtsp_url_with_credentials(std::string_view address, std::string_view username,
    std::string_view password)
{
    constexpr std::string_view scheme = "rtsp://";
    if (username.empty() || !address.starts_with(scheme))
        return std::string(address);
    std::string_view rest = address.substr(scheme.size());
    std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority.find('@') != std::string_view::npos)
        return std::string(address);

    std::string out(scheme);
    out += percent_encode_userinfo(username);
    out += ':';
    out += percent_encode_userinfo(password);
    out += '@';
    out += rest;
    return out;
}

} // namespace tessivo
