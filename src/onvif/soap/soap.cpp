// SOAP 1.2 over the shared HTTP exchange, and the WS-Security UsernameToken with a password digest.
#include "onvif/soap/soap.h"

#include <glib.h>
#include <re2/re2.h>

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <memory>

#include "common/glib_ptr.h"
#include "common/logging.h"
#include "common/text.h"
#include "common/uuid.h"
#include "onvif/soap/http.h"

namespace tessivo::onvif {

namespace {

// Frees the checksum when password_digest leaves, whichever way it does.
struct ChecksumDeleter {
    void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};

// The returned string is a copy of GLib's text. Output is padded to groups of four: a 16-byte
// nonce gives 24 characters, a 20-byte SHA-1 digest 28.
std::string base64(const std::uint8_t* data, std::size_t length)
{
    CharPtr text(g_base64_encode(data, length));
    return text.get();
}

// Compiled on the first call and shared by later ones; the static's initialisation is thread-safe,
// and matching does not change the pattern.
const RE2& not_authorized_fault()
{
    // Never destroyed: a worker thread may still read a reply while the process exits.
    static const RE2& pattern = *new RE2(re2::StringPiece(NOT_AUTHORIZED_FAULT_RE.data(), NOT_AUTHORIZED_FAULT_RE.size()));
    // g_error ends the process: the pattern is a constant, so a failure to compile is a
    // programming error and not bad input.
    if (!pattern.ok())
        g_error("valid regex");
    return pattern;
}

} // namespace

Nonce new_nonce()
{
    return random_uuid_bytes();
}

// Uses gmtime_r because gmtime shares one buffer between threads. With a four-digit year the text
// is 20 characters, which fits the buffer with room to spare.
std::string created_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

// The three parts are hashed in this order with no separator. The nonce goes in as raw bytes, not
// as the Base64 text sent in the header, and "created" must be exactly the text sent there, or the
// camera computes another digest.
std::string password_digest(std::string_view nonce, std::string_view created, std::string_view password)
{
    std::unique_ptr<GChecksum, ChecksumDeleter> sha1(g_checksum_new(G_CHECKSUM_SHA1));
    g_checksum_update(sha1.get(), reinterpret_cast<const guchar*>(nonce.data()), static_cast<gssize>(nonce.size()));
    g_checksum_update(sha1.get(), reinterpret_cast<const guchar*>(created.data()), static_cast<gssize>(created.size()));
    g_checksum_update(sha1.get(), reinterpret_cast<const guchar*>(password.data()), static_cast<gssize>(password.size()));
    std::uint8_t digest[20];
    // In and out: the room available before the call, the bytes written after it.
    gsize length = sizeof digest;
    g_checksum_get_digest(sha1.get(), digest, &length);
    return base64(digest, length);
}

// The same nonce and time always give the same element. The user name is escaped here, but
// "created" goes in as it stands, so it must hold no XML special characters. The password appears
// only inside the digest.
std::string ws_security_header_at(std::string_view username, std::string_view password,
                                  const Nonce& nonce, std::string_view created)
{
    if (username.empty())
        return {};
    const std::string_view nonce_bytes(reinterpret_cast<const char*>(nonce.data()), nonce.size());

    std::string header;
    header.reserve(1024);
    header += "<wsse:Security s:mustUnderstand=\"1\" xmlns:wsse=\"";
    header += WSSE_NS;
    header += "\" xmlns:wsu=\"";
    header += WSU_NS;
    header += "\">";
    header += "<wsse:UsernameToken><wsse:Username>";
    header += xml_escape(username);
    header += "</wsse:Username>";
    header += "<wsse:Password Type=\"";
    header += PASSWORD_DIGEST_URI;
    header += "\">";
    header += password_digest(nonce_bytes, created, password);
    header += "</wsse:Password>";
    header += "<wsse:Nonce EncodingType=\"";
    header += NONCE_ENCODING_URI;
    header += "\">";
    // The camera decodes this back to the raw bytes and repeats the hash with them and the Created
    // text.
    header += base64(nonce.data(), nonce.size());
    header += "</wsse:Nonce>";
    header += "<wsu:Created>";
    header += created;
    header += "</wsu:Created></wsse:UsernameToken></wsse:Security>";
    return header;
}

// Returns early so that no nonce is drawn for a request without credentials.
std::string ws_security_header(std::string_view username, std::string_view password)
{
    if (username.empty())
        return {};
    return ws_security_header_at(username, password, new_nonce(), created_now());
}

// Both arguments are inserted unescaped because they are XML already; callers pass text values
// through xml_escape before building them.
std::string soap_envelope(std::string_view security, std::string_view body)
{
    std::string envelope = R"(<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s=")";
    envelope += SOAP_ENV_NS;
    envelope += "\">";
    if (!security.empty()) {
        envelope += "<s:Header>";
        envelope += security;
        envelope += "</s:Header>";
    }
    envelope += "<s:Body>";
    envelope += body;
    envelope += "</s:Body></s:Envelope>";
    return envelope;
}

// A match needs the value inside a Fault's Subcode: "ter:NotAuthorized" there is found, while the
// same word only in the Fault's reason text passes the quick search but not the pattern.
bool is_not_authorized_fault(std::string_view reply)
{
    // The pattern needs the word itself; most replies lack it, and skipping
    // them spares the pattern's Unicode classes on every ordinary reply.
    if (reply.find("NotAuthorized") == std::string_view::npos)
        return false;
    return RE2::PartialMatch(re2::StringPiece(reply.data(), reply.size()), not_authorized_fault());
}

Result<std::string> soap_call(const std::string& url, const std::string& action, const std::string& body,
                              const std::string& username, const std::string& password,
                              std::optional<Deadline> deadline)
{
    HttpRequest request;
    request.url = url;
    request.deadline = deadline;
    request.post_body = soap_envelope(ws_security_header(username, password), body);
    request.headers.push_back("Content-Type: application/soap+xml; charset=utf-8; action=\"" + action + "\"");

    log::core().debug("SOAP POST to {} ({})", address_for_log(url), action);
    auto response = http_exchange(request);
    if (!response) {
        const auto& problem = response.error();
        log::core().debug("SOAP POST to {} ended: {}", address_for_log(url), text_for_log(problem.message));
        if (problem.stage == HttpFailure::Stage::before_response)
            return fail("SOAP POST to " + url + " failed", Error(problem.message));
        return fail("reading SOAP response body from " + url, Error(problem.message));
    }

    std::string text = std::move(response->body);
    if (!is_valid_utf8(text))
        return fail("reading SOAP response body from " + url, Error("response body is not valid UTF-8"));

    log::core().debug("SOAP reply from {}: status {}, {} bytes", address_for_log(url), response->status, text.size());
    if (response->status == 401)
        return fail(std::string(UNAUTHORIZED_MESSAGE));
    // A conformant camera refuses a UsernameToken with a NotAuthorized Fault
    // (usually status 400): that is a wrong password, not an empty reply.
    if (is_not_authorized_fault(text))
        return fail(std::string(UNAUTHORIZED_MESSAGE));
    return text;
}

// Output is not scanned again, so nothing is escaped twice, but entities already in the input are:
// "&lt;" becomes "&amp;lt;". Call it once per value. Going byte by byte is sound for UTF-8, whose
// multi-byte characters contain no ASCII bytes.
std::string xml_escape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // One pass gives the same text as the four replacements in turn, "&" first.
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

} // namespace tessivo::onvif
