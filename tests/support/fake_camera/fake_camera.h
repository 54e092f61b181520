// A fake ONVIF camera on 127.0.0.1 for the tests, and the odd peers of transport tests.
//
// FakeCamera is an HTTP (or HTTPS) server on an ephemeral port, run on a
// thread of its own, that behaves like a camera on the wire:
//
// - Every POST is a SOAP request. Its operation is the last path segment of
//   the action in the Content-Type ("GetDeviceInformation"), else the name
//   of the first element inside the Body.
// - With Auth::digest (the default) it checks the WS-Security UsernameToken
//   exactly as a camera does: it reads Username, Password (PasswordDigest),
//   Nonce and Created from the envelope and recomputes the digest from its
//   own password with an implementation of its own. A missing or wrong token
//   is answered with status 400 and a NotAuthorized Fault, or with 401 when
//   set_auth_failure(AuthFailure::status_401) is asked. Auth::none accepts
//   anything, a request without a header included.
// - The reply is the one set for the operation and the request's profile
//   token (set_reply_for_token: GetStreamUri per profile), else the one set
//   for the operation (set_reply), else the default
//   set of realistic replies (default_replies()), else status 400 with an
//   ActionNotSupported Fault. In every reply body the text "{{base}}" stands
//   for the camera's own base URL ("http://127.0.0.1:PORT"), so that the
//   service addresses of the defaults point back at this camera.
// - Every GET is answered from its routes by exact path (set_route): the
//   snapshot image at SNAPSHOT_PATH by default. A route that demands
//   credentials answers a request without the right ones with 401 and its
//   challenge: Basic (checked byte for byte against "Basic " +
//   Base64(user ":" password)), Digest (RFC 7616 with MD5, the response
//   recomputed from the password), or both offered.
// - It records every request it got, in order (requests()), so tests can
//   compare bodies byte for byte.
//
// Later tests extend it by adding fixtures, default replies and routes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo::test {

// The text of a fixture file of tests/support/fake_camera/fixtures, by file name.
std::string fixture(std::string_view name);

// One reply the camera sends.
struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/soap+xml; charset=utf-8";
    // Extra response headers ("Location" for a redirect).
    std::vector<std::pair<std::string, std::string>> headers;
    // Announce this Content-Length, send `body`, then close the connection:
    // a body that is cut off, or one announced longer than it is.
    std::optional<std::uint64_t> announced_length;
};

// A reply read from a fixture file.
Reply fixture_reply(std::string_view name, int status = 200);

// How a route asks for the credentials it demands.
enum class Challenge { basic, digest, basic_and_digest };

// A GET route: the reply, and the credentials it demands, if any.
struct Route {
    Reply reply;
    // Demand these credentials (user name, password), whatever the camera's mode.
    std::optional<std::pair<std::string, std::string>> basic;
    // Demand the camera's own credentials (not under Auth::none).
    bool camera_credentials = false;
    // The challenge of the 401 (a Basic-only camera, a Digest-only one, or one offering both).
    Challenge challenge = Challenge::basic;
};

// The UsernameToken of a request as the camera read it.
struct UsernameToken {
    std::string username; // entities decoded
    std::string password_type;
    std::string digest;
    std::string nonce; // Base64 text
    std::string created;
};

struct RecordedRequest {
    std::string method;
    std::string path; // the request target as sent (absolute through a proxy)
    std::string action;
    std::string operation;
    // Every header as received (names as the client spelled them).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The text of the body's ProfileToken element, entities decoded; "" when there is none.
    std::string profile_token;
    std::optional<UsernameToken> token;
    // The request passed the camera's authentication.
    bool authenticated = false;

    // The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
    // What soap_call put inside s:Body, "" when the envelope is not its shape.
    std::string soap_body() const;
};

enum class Auth { digest, none };
enum class AuthFailure { fault_400, status_401 };

inline constexpr std::string_view SNAPSHOT_PATH = "/onvif/snapshot.jpg";
inline constexpr std::string_view DEVICE_PATH = "/onvif/device_service";
inline constexpr std::string_view MEDIA_PATH = "/onvif/media_service";
inline constexpr std::string_view PTZ_PATH = "/onvif/ptz_service";

// The replies a camera gives when a test sets nothing: operation -> reply.
std::map<std::string, Reply> default_replies();

class FakeCamera {
public:
    struct Options {
        std::string username = "admin";
        std::string password = "secret";
        // HTTPS with a self-signed certificate made at start.
        bool tls = false;
        // The loopback address it listens on (another host, to the client, than 127.0.0.1).
        std::string host = "127.0.0.1";
        // The port it listens on; 0 for a free one. A port another camera
        // uses on another address makes one "host:port" that a name
        // resolving to both addresses could reach at either.
        int port = 0;
    };

    FakeCamera();
    explicit FakeCamera(Options options);
    ~FakeCamera();
    FakeCamera(const FakeCamera&) = delete;
    FakeCamera& operator=(const FakeCamera&) = delete;

    int port() const;
    // "http://HOST:PORT" (https with tls; an IPv6 host in brackets).
    std::string base_url() const;
    std::string device_url() const { return base_url() + std::string(DEVICE_PATH); }
    std::string media_url() const { return base_url() + std::string(MEDIA_PATH); }
    std::string ptz_url() const { return base_url() + std::string(PTZ_PATH); }
    std::string snapshot_url() const { return base_url() + std::string(SNAPSHOT_PATH); }

    void set_reply(const std::string& operation, Reply reply);
    // The reply to `operation` when the request's ProfileToken is `profile_token`.
    void set_reply_for_token(const std::string& operation, const std::string& profile_token, Reply reply);
    void set_route(const std::string& path, Route route);
    void set_auth(Auth auth);
    void set_auth_failure(AuthFailure failure);
    void set_credentials(std::string username, std::string password);
    // Answer every request only after this long (the stop of the camera cuts it short).
    void set_delay(std::chrono::milliseconds delay);
    // Answer this operation only after this long instead (a camera slow to start a movement).
    void set_delay_for(const std::string& operation, std::chrono::milliseconds delay);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_for(std::string_view operation) const;
    // The operations of every recorded POST, in order.
    std::vector<std::string> operations() const;
    // The operations of every POST as it arrived, in order, also one still
    // waiting out its delay or cut short by the client (not recorded).
    std::vector<std::string> arrivals() const;
    void clear_requests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A local port on which nothing listens (bound, read, closed).
int closed_port();

// A server that accepts connections (through the kernel's backlog) and never answers.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path = "/onvif/device_service") const;

private:
    int fd_ = -1;
    int port_ = 0;
};

// Whether a body looks like the envelope soap_call sends, with its UsernameToken read out.
std::optional<UsernameToken> read_username_token(std::string_view envelope);

// The digest a camera expects: Base64(SHA-1(nonce bytes + created + password)), computed with OpenSSL.
std::string camera_digest(std::string_view nonce_base64, std::string_view created, std::string_view password);

} // namespace tessivo::test
