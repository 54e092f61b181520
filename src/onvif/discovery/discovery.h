// WS-Discovery: asks the local network for ONVIF cameras and reads their answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "onvif/client/patterns.h"

namespace tessivo::onvif {

// One camera that answered the probe.
struct DiscoveredDevice {
    std::string xaddr; // device service address; repeated answers with the same one are dropped
    std::string host;
    std::string name;
    uint16_t port = 80;

    bool operator==(const DiscoveredDevice&) const = default;
};

// The most devices one probe keeps, far above any real network: a flood of
// answers cannot fill the window or the terminal. Further devices are
// dropped, with one warn line.
inline constexpr std::size_t MAX_DISCOVERED_DEVICES = 1000;

// Multicasts a Probe for network video transmitters and listens for the whole
// timeout. Fails only when the socket cannot be bound or given its receive
// timeout; no answer is an empty list.
Result<std::vector<DiscoveredDevice>> discover(std::chrono::duration<double> timeout);

// The value of the first scope in a Scopes text that holds key, percent-decoded.
std::optional<std::string> probe_scope_value(std::string_view scopes, std::string_view key);

// The pieces of discover(), for the tests.
namespace discovery {

inline constexpr const char* multicast_group = "239.255.255.250";
inline constexpr uint16_t multicast_port = 3702;

// The Probe text with the given MessageID UUID (lower-case, hyphenated).
std::string probe_message(std::string_view message_uuid);

struct HostPort {
    std::string host;
    uint16_t port;
    bool operator==(const HostPort&) const = default;
};

// The host and port a client of this address would contact.
HostPort host_and_port(std::string_view xaddr);

// Reads one datagram (already valid UTF-8); nothing when it is no usable ProbeMatch.
std::optional<DiscoveredDevice> read_answer(std::string_view text);
std::optional<DiscoveredDevice> read_answer(std::string_view text, const Pattern& xaddrs_re, const Pattern& scopes_re);

} // namespace discovery
} // namespace tessivo::onvif
