// WS-Discovery: the Probe, the listening loop and the reading of ProbeMatch answers.
#include "onvif/discovery/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <array>
#include <cerrno>
#include <format>
#include <unordered_set>

#include "common/logging.h"
#include "common/text.h"
#include "common/uuid.h"
#include "onvif/client/patterns.h"

namespace tessivo::onvif {
namespace {

// Finds cameras by sending one multicast Probe over UDP and turning the answers into a list of
// devices without repeats. The search opens a socket, sends the probe twice, then receives
// datagrams until a deadline, passing each through UTF-8 conversion to the answer reader. That
// reader cuts the address list and the scopes out of the text by pattern, picks the first web
// address, splits it into host and port, and looks for a display name in the scopes. The helpers
// hold no shared state; the list, the set of seen addresses and the compiled patterns live in the
// one search call.
constexpr auto receive_timeout = std::chrono::milliseconds(500);
// The most bytes taken from one datagram; recv cuts off the rest of a longer one, so its tail
// would not reach the patterns.
constexpr size_t receive_buffer = 16384;

// Owns one descriptor, so every return path of the search closes it. Copying is deleted because
// two owners would close the same number twice.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket()
    {
        // A failed socket() leaves -1 here, which must not be passed to close.
        if (fd_ >= 0)
            close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Reads errno, so it must be called straight after the failing call, before anything else can
// overwrite it.
Error system_error()
{
    return Error(g_strerror(errno));
}

// Splits at runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text)
{
    std::vector<std::string_view> tokens;
    size_t start = 0;
    size_t at = 0;
    while (at < text.size()) {
        if (size_t space = leading_white_space(text.substr(at))) {
            // Equal positions mean there is no token between two separators, so leading or doubled
            // white space yields no empty tokens: "a  b" gives "a" and "b".
            if (at > start)
                tokens.push_back(text.substr(start, at - start));
            at += space;
            start = at;
        } else {
            ++at;
        }
    }
    if (at > start)
        tokens.push_back(text.substr(start, at - start));
    return tokens;
}

// The value 0 to 15 of a hex digit in either case, or -1 for another character; "B" gives 1 + 10 =
// 11.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A port text: digits only, one leading "+" allowed, 0 to 65535.
std::optional<uint16_t> read_port(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so value is at most 65535 before the next multiplication and
        // cannot overflow however long the text is. "70000" is refused at its fifth digit.
        if (value > 65535)
            return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

} // namespace

// The first token holding the key decides the result: when nothing follows the key there, the
// answer is absent and later tokens are not tried. With key "/name/", a token ending in
// "/name/Front%20Door" gives "Front Door".
std::optional<std::string> probe_scope_value(std::string_view scopes, std::string_view key)
{
    for (auto token : split_white_space(scopes)) {
        // The last occurrence counts, so the value itself cannot contain the key.
        auto at = token.rfind(key);
        if (at == std::string_view::npos)
            continue;
        auto rest = token.substr(at + key.size());
        std::string bytes;
        for (size_t i = 0; i < rest.size(); ++i) {
            // Both hex digits must lie inside the text. A "%" without two of them is copied as it
            // stands, and the characters after it are read normally.
            if (rest[i] == '%' && i + 2 < rest.size()) {
                int high = hex_value(rest[i + 1]);
                int low = hex_value(rest[i + 2]);
                if (high >= 0 && low >= 0) {
                    // Works on bytes, because one character may take several escapes: "%C3%A9"
                    // becomes the two bytes of a single letter. UTF-8 validity can therefore be
                    // dealt with only after the whole value is decoded.
                    bytes += static_cast<char>(high * 16 + low);
                    i += 2;
                    continue;
                }
            }
            bytes += rest[i];
        }
        // A decoded NUL would cut the name short wherever it is shown.
        std::string text;
        for (char c : valid_utf8(bytes)) {
            if (c == '\0')
                text += "\xEF\xBF\xBD";
            else
                text += c;
        }
        if (text.empty())
            return std::nullopt;
        return text;
    }
    return std::nullopt;
}

namespace discovery {

// The text is a std::format template whose one placeholder is the MessageID; a literal brace added
// to it would have to be doubled.
std::string probe_message(std::string_view message_uuid)
{
    return std::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\""
        " xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
        " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
        " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\""
        " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
        "<e:Header>"
        "<w:MessageID>urn:uuid:{}</w:MessageID>"
        "<w:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>"
        "<w:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action>"
        "</e:Header>"
        "<e:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types></d:Probe></e:Body>"
        "</e:Envelope>",
        message_uuid);
}

HostPort host_and_port(std::string_view xaddr)
{
    bool https = xaddr.starts_with("https://");
    uint16_t fallback = https ? 443 : 80;
    std::string_view rest = xaddr;
    if (https)
        rest.remove_prefix(8);
    else if (rest.starts_with("http://"))
        rest.remove_prefix(7);
    // The authority ends where a client ends it: at the path, the query or the
    // fragment. An "@" after any of them is not user information.
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    auto hostport = authority;
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        hostport = authority.substr(at + 1);
    if (hostport.starts_with('[')) {
        // A bracketed IPv6 address: its colons are not the port separator.
        auto close = hostport.find(']');
        if (close != std::string_view::npos && hostport.substr(close + 1).starts_with(':')) {
            auto port = read_port(hostport.substr(close + 2));
            // The host keeps its brackets: "[fe80::1]:8080" gives "[fe80::1]" and 8080.
            return {std::string(hostport.substr(0, close + 1)), port.value_or(fallback)};
        }
        return {std::string(hostport), fallback};
    }
    auto colon = hostport.rfind(':');
    if (colon != std::string_view::npos && colon != 0) {
        auto port = read_port(hostport.substr(colon + 1));
        return {std::string(hostport.substr(0, colon)), port.value_or(fallback)};
    }
    return {std::string(hostport), fallback};
}

std::optional<DiscoveredDevice> read_answer(std::string_view text)
{
    // Compiles both patterns for this one call; the search loop uses the other overload to compile
    // them once for all datagrams.
    return read_answer(text, compile(XADDRS_RE), compile(SCOPES_RE));
}

std::optional<DiscoveredDevice> read_answer(std::string_view text, const Pattern& xaddrs_re, const Pattern& scopes_re)
{
    // A cheap substring test that turns away unrelated datagrams before a pattern runs.
    if (text.find("ProbeMatch") == std::string_view::npos)
        return std::nullopt;
    auto xaddrs = first_capture(text, xaddrs_re);
    if (!xaddrs)
        return std::nullopt;
    // Points into the string held by xaddrs, so it is copied into the device before that string
    // goes away.
    std::optional<std::string_view> address;
    for (auto token : split_white_space(*xaddrs)) {
        if (token.size() >= 7 && (token.starts_with("http://") || token.starts_with("https://"))) {
            address = token;
            break;
        }
    }
    if (!address)
        return std::nullopt;
    DiscoveredDevice device;
    device.xaddr = std::string(*address);
    auto [host, port] = host_and_port(device.xaddr);
    device.host = std::move(host);
    device.port = port;
    auto scopes = first_capture(text, scopes_re).value_or("");
    // The name is the first of three that exists: the name scope, the hardware scope, the host.
    auto name = probe_scope_value(scopes, "/name/");
    if (!name)
        name = probe_scope_value(scopes, "/hardware/");
    device.name = name.value_or(device.host);
    return device;
}

} // namespace discovery

Result<std::vector<DiscoveredDevice>> discover(std::chrono::duration<double> timeout)
{
    Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0)
        return std::unexpected(system_error());
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system choose a free port; cameras answer to the port the probe came from.
    local.sin_port = 0;
    if (bind(socket.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) < 0)
        return std::unexpected(system_error());

    // Lets the probe pass at most one router.
    unsigned char ttl = 2;
    setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);

    timeval wait{};
    // 500 ms is 500000 microseconds. tv_usec must stay below one million, so a timeout of a second
    // or more would have to use tv_sec too.
    wait.tv_usec = std::chrono::microseconds(receive_timeout).count();
    if (setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) < 0)
        return std::unexpected(system_error());

    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(discovery::multicast_port);
    inet_pton(AF_INET, discovery::multicast_group, &group.sin_addr);
    auto probe = discovery::probe_message(random_uuid());
    // UDP may lose a datagram, so the same probe goes out twice. A camera that answers both is
    // kept once, through the set of seen addresses.
    for (int copy = 0; copy < 2; ++copy)
        sendto(socket.fd(), probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);

    auto xaddrs_re = compile(XADDRS_RE);
    auto scopes_re = compile(SCOPES_RE);
    std::vector<DiscoveredDevice> devices;
    std::unordered_set<std::string> seen;
    bool dropping = false;
    // A steady clock keeps the wait independent of changes to the system time. A zero or negative
    // timeout skips the loop and gives an empty list.
    auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    std::array<char, receive_buffer> buffer;
    while (std::chrono::steady_clock::now() < deadline) {
        ssize_t got = recv(socket.fd(), buffer.data(), buffer.size(), 0);
        // A receive timeout lands here and leads back to the deadline check, so a silent network
        // ends the search at most about half a second late.
        if (got < 0)
            continue;
        auto text = valid_utf8(std::string_view(buffer.data(), static_cast<size_t>(got)));
        auto device = discovery::read_answer(text, xaddrs_re, scopes_re);
        // Repeats are dropped before the limit is tested, so a kept camera answering again does
        // not set off the warning.
        if (!device || seen.contains(device->xaddr))
            continue;
        if (devices.size() >= MAX_DISCOVERED_DEVICES) {
            if (!dropping)
                log::target("tessivo::discovery")
                    .warn("more than {} devices answered the probe; the others are left out", MAX_DISCOVERED_DEVICES);
            dropping = true;
            continue;
        }
        // Must come before the move below, which takes the address string out of device.
        seen.insert(device->xaddr);
        devices.push_back(std::move(*device));
    }
    return devices;
}

} // namespace tessivo::onvif
