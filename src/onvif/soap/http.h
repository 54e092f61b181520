// The HTTP exchange behind every camera request: the SOAP POST and the snapshot GET.
//
// Each call builds a client of its own with the same settings: 10 s for the
// whole exchange and no other time limit, redirects followed (at most 10),
// TLS verification on, only http and https (for the request and for every
// redirect), proxies taken from the environment, a body limit of 10 MiB
// enforced while reading, and 4xx/5xx statuses delivered as responses.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tessivo::onvif {

// The most body bytes a camera reply may carry.
inline constexpr std::size_t MAX_BODY_BYTES = 10 * 1024 * 1024;

// How long one exchange may take, from name resolution to the last body byte.
inline constexpr long EXCHANGE_TIMEOUT_MS = 10'000;

// When a chain of requests to one camera must be over: a request is not sent
// once it has passed, and one sent before it ends by it at the latest.
using Deadline = std::chrono::steady_clock::time_point;

struct HttpRequest {
    std::string url;
    // POST with these bytes when present, else GET.
    std::optional<std::string> post_body;
    // Complete header lines ("Content-Type: ..."): the only ones added to the client's own.
    std::vector<std::string> headers;
    // Credentials for a server that asks for them: sent only in answer to
    // its 401 challenge, as Digest when it offers Digest, else as Basic; never
    // with an empty user name, and never to another host a redirect leads to.
    std::string username;
    std::string password;
    // The numeric addresses (IPv4 or IPv6 text) at which the URL's host, when
    // it is a name, is reached for this exchange instead of resolving it
    // again: the addresses a check was made on are the ones connected to.
    std::vector<std::string> pinned_addresses;
    // Stop right after the headers of a response whose status is not 200.
    bool accept_only_200 = false;
    // The exchange's time limit is the sooner of its own 10 s and this.
    std::optional<Deadline> deadline;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

struct HttpFailure {
    enum class Stage {
        // No response arrived: bad address, refused scheme, name resolution,
        // connection, TLS, too many redirects, time limit before the headers,
        // deadline already passed.
        before_response,
        // The headers arrived but the body could not be read whole: time
        // limit, connection lost, body over MAX_BODY_BYTES.
        reading_body,
        // accept_only_200 was asked and the status was another; `status` holds it.
        status_refused,
    };

    Stage stage;
    // The client's own description of what went wrong.
    std::string message;
    long status = 0;
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

// One blocking exchange; never throws.
HttpResult http_exchange(const HttpRequest& request);

// Whether two addresses name the same host (ports, schemes and user
// information aside; letters compared without case). An address that cannot
// be read names no host.
bool same_host(const std::string& a, const std::string& b);

// The numeric addresses (IPv4 and IPv6 text, each once) that an address's
// host resolves to: a blocking lookup. Nothing for an address that cannot be
// read or a host that does not resolve; a numeric host gives itself.
std::vector<std::string> host_addresses(const std::string& url);

// The proxy the environment names for a URL: "" for none. The scheme's
// variable (https_proxy / HTTPS_PROXY, http_proxy / HTTP_PROXY), else
// all_proxy / ALL_PROXY; the lower-case spelling wins when both are set.
std::string proxy_for(const std::string& url);

// The no_proxy / NO_PROXY list, handed to the client as it stands.
std::string no_proxy_list();

} // namespace tessivo::onvif
