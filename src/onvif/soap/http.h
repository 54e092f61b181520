// The HTTP exchange behind every camera request: the SOAP POST and the snapshot GET.
//
// Each call builds a client of its own with the same settings: 10 s for the
// whole exchange and no other time limit, redirects followed (at most 10),
// TLS verification on, only http and https (for the request and for every
// redirect), proxies taken from the environment, a body limit of 10 MiB
// enforced while reading, and 4xx/5xx statuses delivered as responses.
#pragma once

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

struct HttpRequest {
    std::string url;
    // POST with these bytes when present, else GET.
    std::optional<std::string> post_body;
    // Complete header lines ("Content-Type: ..."): the only ones added to the client's own.
    std::vector<std::string> headers;
    // Basic credentials, sent only when the user name is not empty.
    std::string basic_username;
    std::string basic_password;
    // Stop right after the headers of a response whose status is not 200.
    bool accept_only_200 = false;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

struct HttpFailure {
    enum class Stage {
        // No response arrived: bad address, refused scheme, name resolution,
        // connection, TLS, too many redirects, time limit before the headers.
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

// The proxy the environment names for a URL: "" for none. The scheme's
// variable (https_proxy / HTTPS_PROXY, http_proxy / HTTP_PROXY), else
// all_proxy / ALL_PROXY; the lower-case spelling wins when both are set.
std::string proxy_for(const std::string& url);

// The no_proxy / NO_PROXY list, handed to the client as it stands.
std::string no_proxy_list();

} // namespace tessivo::onvif
