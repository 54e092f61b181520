// The fake ONVIF camera: cpp-httplib on 127.0.0.1, a WS-Security check of its own, recorded requests.
#include "fake_camera.h"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tessivo::test {

namespace {

// Sizes are compared first because std::equal is given no end for `b` and would read past a
// shorter one.
bool equal_nocase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char above 127 may be.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty: it would be found everywhere and the loop would
    // not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string xml_decode(std::string text)
{
    // &amp; last, so that "&amp;lt;" stays "&lt;".
    text = replace_all(std::move(text), "&lt;", "<");
    text = replace_all(std::move(text), "&gt;", ">");
    text = replace_all(std::move(text), "&quot;", "\"");
    text = replace_all(std::move(text), "&apos;", "'");
    return replace_all(std::move(text), "&amp;", "&");
}

std::string base64_encode(std::string_view bytes)
{
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // appends. A 20-byte digest gives 4 * 7 + 1 = 29, and the resize below cuts it to 28.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::optional<std::string> base64_decode(std::string_view text)
{
    // Empty text counts as undecodable, like any length that is not a multiple of four.
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts the padding as decoded zero bytes, so they are taken off here. 28
    // characters ending in one "=" decode to 21 bytes, of which 20 are real.
    std::size_t padding = 0;
    if (text.ends_with("=="))
        padding = 2;
    else if (text.ends_with("="))
        padding = 1;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

// Returns a copy of one group of the first match; a group that took no part in the match gives an
// empty string, not nullopt.
std::optional<std::string> search(const std::string& text, const std::regex& pattern, std::size_t group = 1)
{
    std::smatch match;
    if (!std::regex_search(text, match, pattern))
        return std::nullopt;
    return match[group].str();
}

std::string operation_of(const std::string& action, const std::string& body)
{
    // The action outranks the body. Its last path segment is the operation, so "a/b/Stop" gives
    // "Stop"; an action without a slash is used whole.
    if (!action.empty()) {
        const auto slash = action.find_last_of('/');
        return slash == std::string::npos ? action : action.substr(slash + 1);
    }
    // Without an action, the name of the first element inside Body is taken, less its namespace
    // prefix: "<s:Body><x:GetProfiles>" gives "GetProfiles". When nothing matches, the operation
    // is "".
    static const std::regex first_in_body(R"(<(?:[\w.-]+:)?Body[^>]*>\s*<(?:[\w.-]+:)?([\w.-]+))");
    return search(body, first_in_body).value_or("");
}

struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// A throw-away self-signed certificate for 127.0.0.1, as a camera ships.
std::unique_ptr<httplib::Server> make_tls_server()
{
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, X509Deleter> cert(X509_new());
    if (!key || !cert)
        throw std::runtime_error("fake camera: cannot make a key and certificate");
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Validity starts an hour back, so a slightly slow clock does not find the certificate not yet
    // valid, and ends a day ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, and the key signs its own certificate. Signing comes
    // last because the signature covers all fields set above.
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("fake camera: cannot sign the certificate");
    // The server's context takes references of its own.
    return std::make_unique<httplib::SSLServer>(cert.get(), key.get());
}

// Lower-case hexadecimal, two digits a byte.
std::string hex(const unsigned char* bytes, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        // High half first: the byte 0xA5 becomes "a5".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string md5_hex(std::string_view text)
{
    // EVP_MAX_MD_SIZE has room for any digest; `length` then says how much was used, 16 bytes for
    // MD5, hence 32 digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    return hex(digest, length);
}

std::string random_hex(std::size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    RAND_bytes(raw.data(), static_cast<int>(bytes));
    return hex(raw.data(), raw.size());
}

// The parameters of a "Digest k=v, k="v", ..." header; nothing when it is not Digest.
std::optional<std::map<std::string, std::string>> digest_parameters(std::string_view header)
{
    if (header.size() < 7 || !equal_nocase(header.substr(0, 7), "Digest "))
        return std::nullopt;
    std::map<std::string, std::string> parameters;
    // A quoted value lands in group 2 and may hold commas and spaces; a bare one lands in group 3
    // and ends at either. So `uri="/a,b", qop=auth` gives "/a,b" and "auth".
    static const std::regex parameter(R"re(([A-Za-z]+)=(?:"([^"]*)"|([^,\s]*)))re");
    const std::string text(header.substr(7));
    for (auto it = std::sregex_iterator(text.begin(), text.end(), parameter); it != std::sregex_iterator(); ++it) {
        std::string key = (*it)[1].str();
        // Keys are lowered because `answers` looks them up in lower case. A repeated key keeps its
        // last value.
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        parameters[key] = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
    }
    return parameters;
}

constexpr std::string_view DIGEST_REALM = "camera";

// The literal is split before "fake" because "f" and "a" are hexadecimal digits and would be drawn
// into the preceding \x00 escape. The bytes contain NULs, so the length has to come from sizeof,
// not from strlen.
const char JPEG_BYTES[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
                          "fake camera snapshot\xFF\xD9";

} // namespace

// Read in binary so that the bytes arrive unchanged. A missing file throws, so a misspelt name
// does not pass as an empty reply.
std::string fixture(std::string_view name)
{
    const std::string path = std::string(FAKE_CAMERA_FIXTURES) + "/" + std::string(name);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("no fixture " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

Reply fixture_reply(std::string_view name, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = fixture(name);
    // Other fixtures keep the content type that Reply starts with.
    if (name.ends_with(".html"))
        reply.content_type = "text/html";
    return reply;
}

std::map<std::string, Reply> default_replies()
{
    // The fixtures are read from disk on each call. Impl calls this while it is being built, so a
    // missing file makes the FakeCamera constructor throw.
    return {
        {"GetDeviceInformation", fixture_reply("device_information.xml")},
        {"GetServices", fixture_reply("services.xml")},
        {"GetCapabilities", fixture_reply("capabilities.xml")},
        {"GetProfiles", fixture_reply("profiles.xml")},
        {"GetStreamUri", fixture_reply("stream_uri.xml")},
        {"GetSnapshotUri", fixture_reply("snapshot_uri.xml")},
        {"GetScopes", fixture_reply("scopes.xml")},
        {"GetNetworkInterfaces", fixture_reply("network_interfaces.xml")},
        {"GetPresets", fixture_reply("presets.xml")},
        {"SetPreset", fixture_reply("set_preset.xml")},
        {"GotoPreset", fixture_reply("goto_preset.xml")},
        {"ContinuousMove", fixture_reply("continuous_move.xml")},
        {"Stop", fixture_reply("stop.xml")},
    };
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    // Header names compare without regard to case, as HTTP asks; of several with the same name the
    // first one wins.
    for (const auto& [key, value] : headers)
        if (equal_nocase(key, name))
            return value;
    return std::nullopt;
}

std::string RecordedRequest::soap_body() const
{
    // Matches these exact tags: another prefix than "s", or even a newline after the envelope,
    // gives "".
    constexpr std::string_view open = "<s:Body>";
    constexpr std::string_view close = "</s:Body></s:Envelope>";
    const auto start = body.find(open);
    if (start == std::string::npos || !body.ends_with(close))
        return {};
    const auto from = start + open.size();
    // What lies between the tags. With 100 characters and `open` found at 40, `from` is 48 and the
    // length 100 - 22 - 48 = 30.
    return body.substr(from, body.size() - close.size() - from);
}

std::optional<UsernameToken> read_username_token(std::string_view envelope)
{
    // The \b keeps "Username" from matching the enclosing UsernameToken element, where the name
    // simply runs on.
    static const std::regex username(R"(<(?:[\w.-]+:)?Username\b[^>]*>([^<]*)</)");
    static const std::regex password(R"(<(?:[\w.-]+:)?Password\b([^>]*)>([^<]*)</)");
    static const std::regex type(R"raw(Type="([^"]*)")raw");
    static const std::regex nonce(R"(<(?:[\w.-]+:)?Nonce\b[^>]*>([^<]*)</)");
    static const std::regex created(R"(<(?:[\w.-]+:)?Created\b[^>]*>([^<]*)</)");

    const std::string text(envelope);
    auto user = search(text, username);
    std::smatch password_match;
    // Username and Password are required for a token; a missing type, nonce or creation time is
    // left as "" for the caller to judge.
    if (!user || !std::regex_search(text, password_match, password))
        return std::nullopt;
    UsernameToken token;
    // A user name can contain escaped characters such as &amp;, so it is decoded before it is
    // compared. The digest and nonce stay as sent.
    token.username = xml_decode(*user);
    const std::string attributes = password_match[1].str();
    token.password_type = search(attributes, type).value_or("");
    token.digest = password_match[2].str();
    token.nonce = search(text, nonce).value_or("");
    token.created = search(text, created).value_or("");
    return token;
}

std::string camera_digest(std::string_view nonce_base64, std::string_view created, std::string_view password)
{
    // The hash covers the decoded nonce bytes, not their base64 text. An empty or undecodable
    // nonce gives "", which `serve_post` must not accept as a match.
    const auto nonce = base64_decode(nonce_base64);
    if (!nonce)
        return {};
    const std::string input = *nonce + std::string(created) + std::string(password);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// State shared between the test's thread, which sets replies and reads recordings, and the
// server's threads, which run `serve_post` and `serve_get`. Host, TLS choice, port and server are
// settled in the constructor, before requests are served, and are read without the lock.
struct FakeCamera::Impl {
    Options options;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    // One nonce for the camera's whole life, so an answer computed from an earlier challenge still
    // fits. Being const, it needs no lock.
    const std::string digest_nonce = random_hex(16);

    // Guards the members below and also the user name and password in `options`, which
    // `set_credentials` can change while requests are running.
    mutable std::mutex mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;
    std::map<std::string, Reply> replies = default_replies();
    std::map<std::pair<std::string, std::string>, Reply> token_replies;
    std::map<std::string, Route> routes;
    Auth auth = Auth::digest;
    AuthFailure auth_failure = AuthFailure::fault_400;
    std::chrono::milliseconds delay{0};
    std::map<std::string, std::chrono::milliseconds> operation_delays;
    std::vector<RecordedRequest> recorded;
    std::vector<std::string> arrived;

    std::string base_url() const
    {
        const std::string host =
            options.host.find(':') == std::string::npos ? options.host : "[" + options.host + "]";
        return std::string(options.tls ? "https" : "http") + "://" + host + ":" + std::to_string(port);
    }

    // Whether an Authorization header answers the route's challenge with these credentials.
    bool answers(const Route& route, const std::pair<std::string, std::string>& demanded,
                 const RecordedRequest& request) const
    {
        const auto given = request.header("Authorization");
        if (!given)
            return false;
        // Basic is accepted unless the route asks for digest alone, and Digest unless it asks for
        // basic alone. Any other challenge value accepts both, matching what `challenge_reply`
        // offers.
        if (route.challenge != Challenge::digest &&
            *given == "Basic " + base64_encode(demanded.first + ":" + demanded.second))
            return true;
        if (route.challenge == Challenge::basic)
            return false;
        const auto digest = digest_parameters(*given);
        if (!digest)
            return false;
        const auto field = [&](const char* key) {
            const auto found = digest->find(key);
            return found == digest->end() ? std::string() : found->second;
        };
        // `request.path` is the request target with its query string, so the client must have
        // signed the query too.
        if (field("username") != demanded.first || field("realm") != DIGEST_REALM ||
            field("nonce") != digest_nonce || field("uri") != request.path)
            return false;
        // The first hash binds user, realm and password, the second the method and uri. With qop,
        // the count, client nonce and qop go between the nonce and the second hash; without it,
        // the older short form applies.
        const std::string ha1 = md5_hex(demanded.first + ":" + std::string(DIGEST_REALM) + ":" + demanded.second);
        const std::string ha2 = md5_hex(request.method + ":" + field("uri"));
        const std::string expected =
            field("qop").empty()
                ? md5_hex(ha1 + ":" + digest_nonce + ":" + ha2)
                : md5_hex(ha1 + ":" + digest_nonce + ":" + field("nc") + ":" + field("cnonce") + ":" + field("qop") +
                          ":" + ha2);
        return field("response") == expected;
    }

    Reply challenge_reply(const Route& route) const
    {
        Reply reply = fixture_reply("unauthorized.html", 401);
        // Each accepted scheme gets its own WWW-Authenticate header, so a route that takes both
        // sends two, Basic first.
        if (route.challenge != Challenge::digest)
            reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"camera\"");
        if (route.challenge != Challenge::basic)
            reply.headers.emplace_back("WWW-Authenticate", "Digest realm=\"" + std::string(DIGEST_REALM) +
                                                               "\", qop=\"auth\", nonce=\"" + digest_nonce +
                                                               "\", algorithm=MD5");
        return reply;
    }

    // Sleeps out the delay of the operation; false when the camera stops meanwhile.
    bool wait_delay(const std::string& operation)
    {
        std::unique_lock lock(mutex);
        const auto own = operation_delays.find(operation);
        // An operation's own delay replaces the general one rather than adding to it: with 500 ms
        // in general and 0 for "Stop", Stop is answered at once. The end is fixed here, so a later
        // change of delay does not affect a request already waiting.
        const auto until = std::chrono::steady_clock::now() + (own != operation_delays.end() ? own->second : delay);
        // The wait releases the mutex, so other requests and the setters go on meanwhile. If the
        // camera is already stopping, this gives false even for a zero delay.
        return !stopping_cv.wait_until(lock, until, [this] { return stopping; });
    }

    RecordedRequest record(const httplib::Request& request)
    {
        RecordedRequest entry;
        entry.method = request.method;
        // The target includes the query string, which cpp-httplib leaves out of `path`.
        entry.path = request.target.empty() ? request.path : request.target;
        for (const auto& [name, value] : request.headers) {
            // cpp-httplib files the peer's addresses among the headers.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
                continue;
            entry.headers.emplace_back(name, value);
        }
        entry.body = request.body;
        // SOAP 1.2 carries the action as a parameter of Content-Type. Without a quoted one it is
        // "", and `operation_of` turns to the body.
        static const std::regex action_pattern(R"raw(action="([^"]*)")raw");
        entry.action = search(request.get_header_value("Content-Type"), action_pattern).value_or("");
        entry.operation = operation_of(entry.action, entry.body);
        entry.token = read_username_token(entry.body);
        static const std::regex profile_token(R"(<(?:[\w.-]+:)?ProfileToken\b[^>]*>([^<]*)</)");
        // Decoded so that it compares equal to the plain token given to `set_reply_for_token`.
        entry.profile_token = xml_decode(search(entry.body, profile_token).value_or(""));
        return entry;
    }

    void send(httplib::Response& response, const Reply& reply)
    {
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            response.set_header(name, value);
        // Replies can name the camera's own address through this placeholder. It is filled in
        // while sending because the port is not known before the constructor has bound it.
        const std::string body = replace_all(reply.body, "{{base}}", base_url());
        if (!reply.announced_length) {
            response.set_content(body, reply.content_type);
            return;
        }
        // Announces a length of its own instead of the body's. With 100 bytes of body and 150
        // announced, the first call writes 100; the next comes with offset 100 and returns false,
        // which ends the connection early.
        response.set_content_provider(
            *reply.announced_length, reply.content_type,
            [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset >= body.size())
                    return false; // cut the connection short of the announced length
                sink.write(body.data() + offset, std::min(length, body.size() - offset));
                return true;
            });
    }

    void serve_post(const httplib::Request& request, httplib::Response& response)
    {
        RecordedRequest entry = record(request);
        {
            std::lock_guard lock(mutex);
            // Noted before the delay, so a test can see that a request is being held; `recorded`
            // gets it when its reply is chosen.
            arrived.push_back(entry.operation);
        }
        // A request cut off by the camera's stop stays in `arrived` but is not recorded.
        if (!wait_delay(entry.operation))
            return;

        Reply reply;
        {
            // Settings are read after the delay, so a change made while the request waited takes
            // effect. One lock covers both the choice of reply and the recording, which keeps them
            // consistent.
            std::lock_guard lock(mutex);
            // The digest is recomputed from the nonce and time the client sent. The test for an
            // empty digest matters: `camera_digest` gives "" for a bad nonce, and an empty
            // Password would otherwise equal it.
            const bool authenticated =
                auth == Auth::none ||
                (entry.token && entry.token->username == options.username &&
                 entry.token->password_type.ends_with("#PasswordDigest") &&
                 !entry.token->digest.empty() &&
                 entry.token->digest == camera_digest(entry.token->nonce, entry.token->created, options.password));
            entry.authenticated = authenticated;
            // The first case that fits decides: failed authentication, a reply for this operation
            // and profile token, a reply for the operation, then the fault for an unsupported
            // action.
            if (!authenticated)
                reply = auth_failure == AuthFailure::status_401 ? fixture_reply("unauthorized.html", 401)
                                                                 : fixture_reply("fault_not_authorized.xml", 400);
            else if (auto by_token = token_replies.find({entry.operation, entry.profile_token});
                     by_token != token_replies.end())
                reply = by_token->second;
            else if (auto found = replies.find(entry.operation); found != replies.end())
                reply = found->second;
            else
                reply = fixture_reply("fault_action_not_supported.xml", 400);
            // Moved from last, since the lookups above still read the entry. `reply` is a copy, so
            // it outlives the lock even if a setter replaces the original.
            recorded.push_back(std::move(entry));
        }
        send(response, reply);
    }

    void serve_get(const httplib::Request& request, httplib::Response& response)
    {
        // A plain GET has no action and no body, so its operation is "" and the general delay
        // applies. GETs are recorded but do not enter `arrived`.
        RecordedRequest entry = record(request);
        if (!wait_delay(entry.operation))
            return;

        Reply reply;
        {
            std::lock_guard lock(mutex);
            // The lookup uses the path without its query: "/a?x=1" finds the route "/a", while the
            // recorded path keeps the query.
            auto found = routes.find(request.path);
            if (found == routes.end()) {
                reply.status = 404;
                reply.body = "Not Found";
                reply.content_type = "text/plain";
            } else {
                const Route& route = found->second;
                // Credentials set on the route come first and are demanded even with Auth::none.
                // The camera's own apply when the route asks for them and authentication is on;
                // with neither, the route is open and the request counts as authenticated.
                std::optional<std::pair<std::string, std::string>> demanded = route.basic;
                if (!demanded && route.camera_credentials && auth != Auth::none)
                    demanded = std::pair(options.username, options.password);
                entry.authenticated = !demanded || answers(route, *demanded, entry);
                reply = entry.authenticated ? route.reply : challenge_reply(route);
            }
            recorded.push_back(std::move(entry));
        }
        send(response, reply);
    }
};

FakeCamera::FakeCamera() : FakeCamera(Options{}) {}

FakeCamera::FakeCamera(Options options) : impl_(std::make_unique<Impl>())
{
    impl_->options = std::move(options);
    // A server that could not be set up, such as one with an unusable certificate, is caught by
    // `is_valid` before anything is bound.
    impl_->server = impl_->options.tls ? make_tls_server() : std::make_unique<httplib::Server>();
    if (!impl_->server->is_valid())
        throw std::runtime_error("fake camera: server is not valid");

    Route snapshot;
    // The explicit length keeps the NULs inside the picture and drops the one that ends the
    // literal.
    snapshot.reply.body.assign(JPEG_BYTES, sizeof JPEG_BYTES - 1);
    snapshot.reply.content_type = "image/jpeg";
    snapshot.camera_credentials = true;
    impl_->routes.emplace(std::string(SNAPSHOT_PATH), std::move(snapshot));

    // The handlers hold a plain pointer to Impl. It lives on the heap, and the destructor joins
    // the server thread before it is freed.
    Impl* impl = impl_.get();
    impl->server->Post(".*", [impl](const httplib::Request& request, httplib::Response& response) {
        impl->serve_post(request, response);
    });
    impl->server->Get(".*", [impl](const httplib::Request& request, httplib::Response& response) {
        impl->serve_get(request, response);
    });
    // Port 0 lets the system choose. If a fixed port cannot be bound, `port` stays 0, so the check
    // below covers both branches.
    if (impl->options.port == 0)
        impl->port = impl->server->bind_to_any_port(impl->options.host);
    else if (impl->server->bind_to_port(impl->options.host, impl->options.port))
        impl->port = impl->options.port;
    if (impl->port <= 0)
        throw std::runtime_error("fake camera: cannot bind " + impl->options.host);
    // Binding happens before the thread starts, so the port is known and bind errors throw here.
    // Waiting until the server is ready means `stop` in the destructor meets a running server.
    impl->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    impl->server->wait_until_ready();
}

FakeCamera::~FakeCamera()
{
    {
        // The flag is set under the mutex so that a handler about to wait in `wait_delay` cannot
        // miss the wake-up.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    // Handlers sleeping out a delay must be woken before the join, which waits for them; otherwise
    // a long delay would hold up the destructor.
    impl_->stopping_cv.notify_all();
    impl_->server->stop();
    impl_->thread.join();
}

int FakeCamera::port() const { return impl_->port; }

std::string FakeCamera::base_url() const { return impl_->base_url(); }

void FakeCamera::set_reply(const std::string& operation, Reply reply)
{
    std::lock_guard lock(impl_->mutex);
    // Replaces the default or earlier reply; requests whose reply is already chosen keep the old
    // one.
    impl_->replies[operation] = std::move(reply);
}

void FakeCamera::set_reply_for_token(const std::string& operation, const std::string& profile_token, Reply reply)
{
    std::lock_guard lock(impl_->mutex);
    // Outranks `set_reply` for the same operation, but only for requests naming this profile
    // token.
    impl_->token_replies[{operation, profile_token}] = std::move(reply);
}

void FakeCamera::set_route(const std::string& path, Route route)
{
    std::lock_guard lock(impl_->mutex);
    // Replaces the whole route, including its credentials and challenge; the snapshot route made
    // in the constructor can be replaced this way too.
    impl_->routes[path] = std::move(route);
}

void FakeCamera::set_auth(Auth auth)
{
    std::lock_guard lock(impl_->mutex);
    impl_->auth = auth;
}

void FakeCamera::set_auth_failure(AuthFailure failure)
{
    std::lock_guard lock(impl_->mutex);
    impl_->auth_failure = failure;
}

void FakeCamera::set_credentials(std::string username, std::string password)
{
    std::lock_guard lock(impl_->mutex);
    impl_->options.username = std::move(username);
    impl_->options.password = std::move(password);
}

void FakeCamera::set_delay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(impl_->mutex);
    impl_->delay = delay;
}

void FakeCamera::set_delay_for(const std::string& operation, std::chrono::milliseconds delay)
{
    std::lock_guard lock(impl_->mutex);
    // Stays in force for this operation whatever `set_delay` sets later.
    impl_->operation_delays[operation] = delay;
}

std::vector<RecordedRequest> FakeCamera::requests() const
{
    std::lock_guard lock(impl_->mutex);
    // A copy, so the caller can walk it while the server threads go on recording.
    return impl_->recorded;
}

std::vector<RecordedRequest> FakeCamera::requests_for(std::string_view operation) const
{
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> found;
    for (const auto& entry : impl_->recorded)
        if (entry.operation == operation)
            found.push_back(entry);
    return found;
}

std::vector<std::string> FakeCamera::operations() const
{
    std::lock_guard lock(impl_->mutex);
    // Listed in the order the replies were chosen. With different delays this can differ from
    // `arrivals`, which keeps the order of arrival.
    std::vector<std::string> found;
    for (const auto& entry : impl_->recorded)
        if (entry.method == "POST")
            found.push_back(entry.operation);
    return found;
}

std::vector<std::string> FakeCamera::arrivals() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->arrived;
}

void FakeCamera::clear_requests()
{
    std::lock_guard lock(impl_->mutex);
    // A request still in its delay is recorded after this, although its arrival has been
    // forgotten.
    impl_->recorded.clear();
    impl_->arrived.clear();
}

namespace {

// A socket bound to an ephemeral port of 127.0.0.1; its port through `port`.
int bind_loopback(int& port)
{
    // Close-on-exec keeps a child process from inheriting the socket and holding the port open.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("cannot make a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for a free one; getsockname then writes the chosen number into
    // `address`.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("cannot bind 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

int closed_port()
{
    int port = 0;
    // The port was free a moment ago and nobody listens on it now, so connecting is refused, as
    // long as no other program takes it in the meantime.
    close(bind_loopback(port));
    return port;
}

SilentServer::SilentServer()
{
    fd_ = bind_loopback(port_);
    // Connections are never accepted: the kernel completes the handshake from the backlog, so a
    // client connects and then waits in vain for an answer.
    if (listen(fd_, 16) != 0) {
        // The destructor does not run when the constructor throws, so the socket is closed here.
        close(fd_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
}

SilentServer::~SilentServer() { close(fd_); }

std::string SilentServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

} // namespace tessivo::test
