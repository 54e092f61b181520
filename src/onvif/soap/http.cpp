// The HTTP exchange on libcurl: one easy handle per call, settings shared by every camera request.
#include "onvif/soap/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <glib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>


namespace tessivo::onvif {

namespace {

// Frees the handle on each of the many early returns in http_exchange.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// For text that curl_url_get allocates, which must go back through curl_free and not through
// delete or free.
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// Frees a whole list from its first node, so the owner must hold the head.
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// Must run before the first curl_easy_init. call_once makes threads that start their first
// exchange together wait until the one initialisation has finished.
void global_init_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    // The length is checked first, since a view from curl's header buffer need not end in a null
    // byte. The comparison folds ASCII letters only, whatever the locale.
    return text.size() >= prefix.size() &&
           g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Header lines reach on_header with their line ending: " 512\r\n" must become "512" before it can
// be read as a whole number.
std::string_view trim_header_value(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                              value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return value;
}

// What the callbacks learn while the transfer runs.
struct Transfer {
    // Borrowed from http_exchange; on_header uses it to ask for the status.
    CURL* easy = nullptr;
    bool accept_only_200 = false;
    // Credentials were given: curl answers a Basic or Digest challenge with them.
    bool answers_challenges = false;

    // Per response header block (a followed redirect or an answered challenge starts a new one).
    bool has_location = false;
    // At least one WWW-Authenticate line of this block began with Basic or Digest.
    bool challenged = false;
    // Absent when the header is missing or is not a plain number; the largest value when the
    // number does not fit.
    std::optional<unsigned long long> content_length;
    // A challenge's body: curl answers the challenge, or delivers this 401;
    // either way its bytes are not the body asked for.
    bool discard_body = false;

    // The final response's headers are complete: later failures are read failures.
    bool arrived = false;
    // Set when a callback stops the transfer over the size limit; http_exchange prefers it to
    // curl's own message.
    std::optional<std::string> read_failure;
    std::optional<long> refused_status;

    std::string body;
};

// Stays 0 when curl has no status yet.
long response_code(CURL* easy)
{
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Whether the client is about to follow this response rather than deliver it.
bool is_followed_redirect(long status, bool has_location)
{
    // A 302 with a Location is passed over, while a 302 without one is a final response. 304
    // answers a conditional request and leads nowhere, so it is final too.
    return status >= 300 && status < 400 && status != 304 && has_location;
}

// curl calls this once per complete header line. A status line resets the block's state, the
// fields fill it, and the blank line decides what the response is. Returning anything but the
// line's length makes curl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);

    if (starts_with_nocase(line, "HTTP/")) {
        // Without this reset, the length declared by a redirect or a 401 would be held against the
        // response that follows it.
        transfer.has_location = false;
        transfer.challenged = false;
        transfer.content_length.reset();
        transfer.discard_body = false;
        return length;
    }
    if (starts_with_nocase(line, "www-authenticate:")) {
        const auto scheme = trim_header_value(line.substr(17));
        // Accumulated with "or", because a server may send one line per scheme: a later line
        // naming another scheme must not undo an earlier Digest.
        transfer.challenged = transfer.challenged || starts_with_nocase(scheme, "basic") ||
                              starts_with_nocase(scheme, "digest");
        return length;
    }
    if (starts_with_nocase(line, "location:")) {
        // An empty Location counts as none.
        transfer.has_location = !trim_header_value(line.substr(9)).empty();
        return length;
    }
    if (starts_with_nocase(line, "content-length:")) {
        const auto value = trim_header_value(line.substr(15));
        unsigned long long parsed = 0;
        // The whole value must be digits: "12abc" is ignored. A number too large for the type is
        // kept as the largest value instead, so that the limit check below refuses it.
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (error == std::errc() && end == value.data() + value.size())
            transfer.content_length = parsed;
        else if (error == std::errc::result_out_of_range)
            transfer.content_length = ~0ULL;
        return length;
    }
    // Other fields are of no interest; only the blank line goes on to the decision.
    if (line != "\r\n" && line != "\n")
        return length;

    // The end of one response's headers.
    const long status = response_code(transfer.easy);
    // Interim 1xx responses and redirects about to be followed are not the answer: another header
    // block comes after them.
    if (status < 200 || is_followed_redirect(status, transfer.has_location))
        return length;
    if (status == 401 && transfer.answers_challenges && transfer.challenged) {
        // curl decides whether it answers: when it does not, the transfer
        // ends with this status and an empty body.
        transfer.discard_body = true;
        return length;
    }

    // Set before the checks below, so that from here on a broken transfer counts as a failure to
    // read the body. A 401 without credentials, or with no Basic or Digest challenge, also gets
    // here and is final.
    transfer.arrived = true;
    if (transfer.accept_only_200 && status != 200) {
        transfer.refused_status = status;
        return 0; // stops the transfer without reading the body
    }
    // Refuses on the declared length before any of the body is read. on_body enforces the same
    // limit for responses that declare no length.
    if (transfer.content_length && *transfer.content_length > MAX_BODY_BYTES) {
        transfer.read_failure = "response body of " + std::to_string(*transfer.content_length) +
                                " bytes is over the limit of " + std::to_string(MAX_BODY_BYTES) +
                                " bytes";
        return 0;
    }
    return length;
}

// curl delivers the body in pieces of varying size, and each must be reported as fully taken for
// the transfer to go on.
size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    // The bytes are reported as taken although they are dropped: a smaller count would end the
    // transfer before curl could answer the challenge.
    if (transfer.discard_body)
        return length;
    // Checked before appending, so the body never grows past the limit; one of exactly
    // MAX_BODY_BYTES is still accepted.
    if (transfer.body.size() + length > MAX_BODY_BYTES) {
        transfer.read_failure =
            "response body is over the limit of " + std::to_string(MAX_BODY_BYTES) + " bytes";
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.body.append(data, length);
    return length;
}

// An empty variable counts as unset, so an empty lower-case one falls through to the upper-case
// one. The pointer belongs to the environment, and the callers copy it into a string at once.
const char* environment(const char* lower, const char* upper)
{
    if (const char* value = std::getenv(lower); value && *value)
        return value;
    if (const char* value = std::getenv(upper); value && *value)
        return value;
    return nullptr;
}

// One part of an address as the client reads it (the host of an IPv6
// address in brackets); absent when the address cannot be read.
std::optional<std::string> url_part(const std::string& url, CURLUPart part, unsigned int flags = 0)
{
    Url parsed(curl_url());
    // The flags are for reading the part, not for parsing: with CURLU_DEFAULT_PORT an https
    // address that names no port yields "443" instead of nothing.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* text = nullptr;
    if (curl_url_get(parsed.get(), part, &text, flags) != CURLUE_OK || !text)
        return std::nullopt;
    std::unique_ptr<char, CurlTextDeleter> owned(text);
    return std::string(text);
}

// A host without the brackets of an IPv6 address.
std::string bare_host(const std::string& host)
{
    // "[::1]" becomes "::1", the form that inet_pton and getaddrinfo take.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

bool is_numeric_host(const std::string& host)
{
    // Large enough for either family; the bytes are not used, only whether the parsing succeeds.
    unsigned char address[sizeof(in6_addr)];
    const std::string bare = bare_host(host);
    return inet_pton(AF_INET, bare.c_str(), address) == 1 || inet_pton(AF_INET6, bare.c_str(), address) == 1;
}

// The client's entry that reaches the URL's host at the pinned addresses
// ("HOST:PORT:ADDRESS,..."); absent when there is nothing to pin, the host
// being an address already.
std::optional<std::string> pinned_entry(const HttpRequest& request)
{
    if (request.pinned_addresses.empty())
        return std::nullopt;
    const auto host = url_part(request.url, CURLUPART_HOST);
    // curl matches such an entry by host and port together, so the port is needed even when the
    // URL leaves it out: a plain http address gives "80".
    const auto port = url_part(request.url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || !port || host->empty() || is_numeric_host(*host))
        return std::nullopt;
    std::string entry = *host + ":" + *port + ":";
    for (std::size_t i = 0; i < request.pinned_addresses.size(); ++i) {
        const std::string& address = request.pinned_addresses[i];
        if (i > 0)
            entry += ',';
        // An address with a colon is IPv6 and goes in brackets, which keeps its colons apart from
        // those that separate the entry's fields.
        entry += address.find(':') == std::string::npos ? address : "[" + address + "]";
    }
    return entry;
}

// The status is 0 because no HTTP status caused this failure; refused() is the one that carries a
// status.
HttpFailure failure(HttpFailure::Stage stage, std::string message)
{
    return HttpFailure{stage, std::move(message), 0};
}

// A final status other than 200 where only 200 is accepted.
HttpFailure refused(long status)
{
    return HttpFailure{HttpFailure::Stage::status_refused, "HTTP status " + std::to_string(status), status};
}

} // namespace

// The variable for the URL's own scheme wins over all_proxy. An empty result means a direct
// connection.
std::string proxy_for(const std::string& url)
{
    const char* scheme_value = nullptr;
    if (starts_with_nocase(url, "https://"))
        scheme_value = environment("https_proxy", "HTTPS_PROXY");
    else if (starts_with_nocase(url, "http://"))
        scheme_value = environment("http_proxy", "HTTP_PROXY");
    if (scheme_value)
        return scheme_value;
    if (const char* all = environment("all_proxy", "ALL_PROXY"))
        return all;
    return {};
}

std::string no_proxy_list()
{
    const char* value = environment("no_proxy", "NO_PROXY");
    return value ? value : "";
}

// Scheme and port play no part: "Cam:8080" and "cam:443" are the same host. An address that cannot
// be read, or has no host, matches nothing, not even itself.
bool same_host(const std::string& a, const std::string& b)
{
    const auto first = url_part(a, CURLUPART_HOST);
    const auto second = url_part(b, CURLUPART_HOST);
    return first && second && !first->empty() && g_ascii_strcasecmp(first->c_str(), second->c_str()) == 0;
}

// Empty both when the URL has no readable host and when the lookup fails. The texts all come from
// inet_ntop, so equal addresses from two calls are equal strings and can be compared as such.
std::vector<std::string> host_addresses(const std::string& url)
{
    const auto host = url_part(url, CURLUPART_HOST);
    if (!host || host->empty())
        return {};
    addrinfo hints{};
    // Both IPv4 and IPv6 are wanted. Naming one socket type keeps the resolver from listing each
    // address again for every type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(bare_host(*host).c_str(), nullptr, &hints, &found) != 0)
        return {};
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);

    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = nullptr;
        if (entry->ai_family == AF_INET)
            address = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        else if (entry->ai_family == AF_INET6)
            address = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        // Entries of another family, or that cannot be written as text, are skipped.
        if (!address || !inet_ntop(entry->ai_family, address, text, sizeof text))
            continue;
        // Repeats are dropped and the resolver's order is kept.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    return addresses;
}

// Checks the address and the time left, prepares the lists, sets the options and runs the
// transfer, during which the callbacks fill a Transfer. That record then decides between a
// response and the stage of the failure. Blocks until the transfer ends.
HttpResult http_exchange(const HttpRequest& request)
{
    using Stage = HttpFailure::Stage;

    // Addresses come from camera replies: nothing but http and https is ever requested.
    if (!starts_with_nocase(request.url, "http://") && !starts_with_nocase(request.url, "https://"))
        return std::unexpected(failure(Stage::before_response,
                                       "only http and https addresses are requested"));

    long time_limit_ms = EXCHANGE_TIMEOUT_MS;
    if (request.deadline) {
        // Rounded up: a limit of 0 would mean none at all to curl.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*request.deadline -
                                                                       std::chrono::steady_clock::now());
        // A deadline already passed fails here, before any connection is made.
        if (left.count() <= 0)
            return std::unexpected(failure(Stage::before_response,
                                           "the time for this camera's requests has run out"));
        // The deadline can only shorten the usual limit, never extend it.
        time_limit_ms = std::min<long>(time_limit_ms, static_cast<long>(left.count()));
    }

    global_init_once();
    Easy easy(curl_easy_init());
    if (!easy)
        return std::unexpected(failure(Stage::before_response, "could not create an HTTP client"));
    CURL* handle = easy.get();

    // The callbacks write to this object through a raw pointer, so it must stay in place until
    // curl_easy_perform returns.
    Transfer transfer;
    transfer.easy = handle;
    transfer.accept_only_200 = request.accept_only_200;
    // The same condition as the one that sets the credentials below; the two must agree, or
    // on_header would misjudge a 401.
    transfer.answers_challenges = !request.username.empty();

    char error_text[CURL_ERROR_SIZE] = {};
    HeaderList headers;
    for (const auto& line : request.headers) {
        // On failure curl returns null and leaves the old list untouched, still owned by headers.
        // On success the result is the list's head, often the same pointer as before, so ownership
        // is released first: a plain reset would free the list just extended.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown)
            return std::unexpected(failure(Stage::before_response, "out of memory"));
        (void)headers.release();
        headers.reset(grown);
    }

    const std::string proxy = proxy_for(request.url);
    const std::string no_proxy = no_proxy_list();
    HeaderList pinned;
    // With no entry the host is looked up in the usual way.
    if (const auto entry = pinned_entry(request)) {
        pinned.reset(curl_slist_append(nullptr, entry->c_str()));
        if (!pinned)
            return std::unexpected(failure(Stage::before_response, "out of memory"));
    }

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    // Keeps curl from using signals for its timeouts, which would be unsuitable in a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Covers the whole exchange, with redirects and the second request after a challenge included.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, time_limit_ms);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // The scheme check at the top sees only the first address; this one holds redirects to the
    // same two schemes.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The certificate must be trusted and must match the host name; otherwise the exchange fails
    // before any response.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Our own reading of the environment is the only source: "" turns curl's off.
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, no_proxy.c_str());
    // Hides a proxy's reply to CONNECT from on_header, which would otherwise take its 200 for the
    // final response.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    if (headers)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (pinned)
        curl_easy_setopt(handle, CURLOPT_RESOLVE, pinned.get());
    if (request.post_body) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // curl keeps this pointer and does not copy the text, so the request must outlive the
        // transfer. The size is given separately, so a null byte does not cut the body short.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.post_body->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.post_body->size()));
    }
    if (!request.username.empty()) {
        // With two methods allowed curl asks first without credentials and
        // answers the server's challenge with the stronger one it offers.
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
        // curl copies both strings. Since CURLOPT_UNRESTRICTED_AUTH is not set, it does not pass
        // them on to another host after a redirect.
        curl_easy_setopt(handle, CURLOPT_USERNAME, request.username.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, request.password.c_str());
    }

    const CURLcode code = curl_easy_perform(handle);
    if (code == CURLE_OK) {
        const long status = response_code(handle);
        // Only a challenge that curl did not answer ends here with another status.
        if (transfer.accept_only_200 && status != 200)
            return std::unexpected(refused(status));
        // Unless only 200 is accepted, any final status is a result: a 500 comes back with its
        // body for the caller to judge.
        return HttpResponse{status, std::move(transfer.body)};
    }

    // The callbacks' own reasons come first, because for a transfer they stopped curl reports only
    // a general write error.
    if (transfer.refused_status)
        return std::unexpected(refused(*transfer.refused_status));
    if (transfer.read_failure)
        return std::unexpected(failure(Stage::reading_body, *transfer.read_failure));

    // curl may leave the buffer empty; the general text for the code then stands in. The stage
    // depends on arrived: a timeout while connecting is before_response, one halfway through the
    // body is reading_body.
    std::string message = error_text[0] ? error_text : curl_easy_strerror(code);
    return std::unexpected(
        failure(transfer.arrived ? Stage::reading_body : Stage::before_response, std::move(message)));
}

} // namespace tessivo::onvif
