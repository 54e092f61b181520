// SOAP 1.2 requests to a camera, with a WS-Security UsernameToken, and XML escaping of caller text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "onvif/soap/http.h"

namespace tessivo::onvif {

inline constexpr std::string_view SOAP_ENV_NS = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr std::string_view WSSE_NS =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr std::string_view WSU_NS =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr std::string_view PASSWORD_DIGEST_URI =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
inline constexpr std::string_view NONCE_ENCODING_URI =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";

// The message of a refused login: HTTP 401, or a NotAuthorized SOAP Fault.
inline constexpr std::string_view UNAUTHORIZED_MESSAGE =
    "unauthorized (401) \u2014 check the camera username/password";

// A Fault whose Subcode Value is NotAuthorized with any namespace prefix,
// white space allowed around the value: how a conformant camera refuses a
// UsernameToken (with status 400, not 401). Written first in the Perl
// syntax of the reply patterns, with prefixes that may hold "." and "-" as
// XML names do: the Fault most often comes in the gSOAP envelope "SOAP-ENV:"...
inline constexpr std::string_view NOT_AUTHORIZED_FAULT_PERL =
    R"((?s)<[\w.:-]*Fault\b.*?<[\w.:-]*Subcode\b[^>]*>\s*<[\w.:-]*Value\b[^>]*>\s*(?:[\w.-]*:)?NotAuthorized\s*</[\w.:-]*Value>)";

// ...and as RE2 runs it: RE2's \w, \s and \b are ASCII-only, so \w is spelled
// as Unicode letters, marks, decimal digits and connector punctuation, \s as
// the Unicode White_Space set, and each \b without look-around ("Name\b[^>]*>"
// accepts what "Name(?:>|[^\w>][^>]*>)" accepts; "Fault\b.*?<" what
// "Fault(?:[^\w].*?)??<" accepts, in the same lazy order).
inline constexpr std::string_view NOT_AUTHORIZED_FAULT_RE =
    R"re((?s)<[\p{L}\p{M}\p{Nd}\p{Pc}.:\-]*Fault(?:[^\p{L}\p{M}\p{Nd}\p{Pc}].*?)??)re"
    R"re(<[\p{L}\p{M}\p{Nd}\p{Pc}.:\-]*Subcode(?:>|[^\p{L}\p{M}\p{Nd}\p{Pc}>][^>]*>)[\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*)re"
    R"re(<[\p{L}\p{M}\p{Nd}\p{Pc}.:\-]*Value(?:>|[^\p{L}\p{M}\p{Nd}\p{Pc}>][^>]*>)[\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*)re"
    R"re((?:[\p{L}\p{M}\p{Nd}\p{Pc}.\-]*:)?NotAuthorized[\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*)re"
    R"re(</[\p{L}\p{M}\p{Nd}\p{Pc}.:\-]*Value>)re";

// The nonce of one UsernameToken: 16 random bytes in the layout of a UUID version 4.
using Nonce = std::array<std::uint8_t, 16>;

// A fresh nonce from the system's random source.
Nonce new_nonce();

// The current UTC time as "%Y-%m-%dT%H:%M:%SZ".
std::string created_now();

// Base64 of SHA-1(nonce bytes + created + password).
std::string password_digest(std::string_view nonce, std::string_view created, std::string_view password);

// The wsse:Security element for a given nonce and time; "" for an empty user name.
std::string ws_security_header_at(std::string_view username, std::string_view password,
                                  const Nonce& nonce, std::string_view created);

// The wsse:Security element with a fresh nonce and the current time; "" for an empty user name.
std::string ws_security_header(std::string_view username, std::string_view password);

// The whole request: XML declaration, Envelope, the Header when security is
// not empty, and the Body holding `body` verbatim.
std::string soap_envelope(std::string_view security, std::string_view body);

// Whether a reply carries the NotAuthorized Fault.
bool is_not_authorized_fault(std::string_view reply);

// POSTs `body` in an envelope to `url` with the SOAP `action`; the reply text
// whatever its status, except 401 and the NotAuthorized Fault. With a
// deadline the request is not sent once it has passed ("SOAP POST to {}
// failed"), and is over by it at the latest.
Result<std::string> soap_call(const std::string& url, const std::string& action, const std::string& body,
                              const std::string& username, const std::string& password,
                              std::optional<Deadline> deadline = std::nullopt);

// "&", "<", ">" and '"' as entities, in that order; the apostrophe stays.
std::string xml_escape(std::string_view text);

} // namespace tessivo::onvif
